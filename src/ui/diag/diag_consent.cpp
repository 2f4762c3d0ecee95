#include "ui/diag/diag_consent.h"

#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <algorithm>

#include "app/app_state.h"
#include "l10n/app_localizations.h"
#include "ui/kit/dialogs.h"

namespace ostrel {

namespace {

// Set on the state while the question is open, so one run asks once at a time.
constexpr const char* kAskingProperty = "diagConsentAsking";

Task<void> askConsent(QPointer<QWidget> context, QPointer<AppState> state) {
    if (!context) {
        // The screen went away before the question was shown: ask on a later build.
        if (state) state->setProperty(kAskingProperty, false);
        co_return;
    }
    bool yes = false;
    {
        const AppLocalizations& l10n = texts();
        auto* dialog = new ModalDialog(context, l10n.diagConsentTitle());
        dialog->setObjectName(QStringLiteral("diagConsentDialog"));
        dialog->setDialogWidth(520);
        dialog->setBodyText(l10n.diagConsentText());
        dialog->addButton(l10n.diagDontSend(), QDialog::Rejected);
        dialog->addButton(l10n.diagTurnOn(), QDialog::Accepted)->setDefault(true);
        try {
            const int answer = co_await dialog->run();
            yes = answer == QDialog::Accepted;
        } catch (const BrokenPromise&) {
            yes = false;  // the window went away unanswered
        }
    }
    if (!state) co_return;
    state->setProperty(kAskingProperty, false);
    Task<void> saved = state->settings().update([yes](SettingsValues& values) {
        values.diagShipping = yes;
        values.diagAsked = true;
    });
    co_await saved;
}

}  // namespace

void maybeAskDiagConsent(QWidget* context, AppState& state) {
    if (state.property(kAskingProperty).toBool() || state.settings().values().diagAsked) return;
    const auto& hosts = state.hosts();
    if (std::none_of(hosts.begin(), hosts.end(),
                     [](const HostPtr& host) { return host->mode == SessionMode::agent; }))
        return;
    state.setProperty(kAskingProperty, true);
    QPointer<QWidget> where(context);
    QPointer<AppState> owner(&state);
    QTimer::singleShot(0, [where, owner] { askConsent(where, owner).detach(); });
}

}  // namespace ostrel
