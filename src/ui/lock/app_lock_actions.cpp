#include "ui/lock/app_lock_actions.h"

#include <QCoreApplication>
#include <QPushButton>

#include "app/app_state.h"
#include "core/diag/diag.h"
#include "core/errors/errors.h"
#include "core/lock/pin_lock.h"
#include "l10n/app_localizations.h"
#include "ui/kit/dialogs.h"
#include "ui/lock/pin_dialogs.h"

namespace ostrel {
namespace {

enum Choice { kCancel = 0, kTurnOff = 2, kChange = 3 };

Task<void> forgetAndQuit(AppState* state, std::function<void(int)> quit,
                         std::shared_ptr<bool> running) {
    std::exception_ptr failure;
    try {
        Task<void> forgetting = state->forgetPinAndPasswords();
        co_await forgetting;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The question stays; the user may try again.
        Diag::write(QStringLiteral("app lock reset failed: ") + errorMessage(failure));
        *running = false;
        co_return;
    }
    Diag::write(QStringLiteral("app lock reset: passwords, keys and the PIN forgotten"));
    quit(0);
}

Task<void> setLock(AppState* state, bool on) {
    std::function<void(SettingsValues&)> change = [on](SettingsValues& values) {
        values.appLock = on;
    };
    co_await state->settings().update(std::move(change));
}

}  // namespace

std::function<void()> appLockReset(AppState& state, std::function<void(int)> quit) {
    if (!quit) quit = [](int status) { QCoreApplication::exit(status); };
    auto running = std::make_shared<bool>(false);
    return [state = &state, quit = std::move(quit), running] {
        if (*running) return;  // one reset is enough
        *running = true;
        forgetAndQuit(state, quit, running).detach();
    };
}

Task<void> runAppLockAction(QPointer<QWidget> context, AppState* state) {
    PinLock& lock = state->pinLock();
    if (!state->settings().values().appLock) {
        const bool stored = co_await showSetPinDialog(context, lock);
        if (stored) co_await setLock(state, true);
        co_return;
    }
    if (!context) co_return;
    auto* dialog = new ModalDialog(context, texts().appLockTitle());
    dialog->setObjectName(QStringLiteral("appLockDialog"));
    dialog->setBodyText(texts().appLockSubtitle());
    dialog->addButton(texts().cancel(), kCancel);
    dialog->addButton(texts().appLockTurnOff(), kTurnOff)->setObjectName(QStringLiteral("lockOff"));
    dialog->addButton(texts().appLockChange(), kChange)->setObjectName(QStringLiteral("lockChange"));
    int choice = kCancel;
    try {
        choice = co_await dialog->run();
    } catch (const BrokenPromise&) {
        co_return;
    }
    if (choice == kCancel || !context) co_return;
    const bool confirmed = co_await showVerifyPinDialog(context, lock);
    if (!confirmed || !context) co_return;
    if (choice == kTurnOff) {
        co_await lock.clear();
        co_await setLock(state, false);
    } else {
        co_await showSetPinDialog(context, lock);
    }
}

}  // namespace ostrel
