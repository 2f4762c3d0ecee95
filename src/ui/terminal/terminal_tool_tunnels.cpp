/*
 * Ties a terminal screen to the port forwards of its host. The runner is created the first time
 * something asks for it, and its changed signal drives a toolbar button that shows the number of
 * active forwards and hides at zero. The button has to exist before the runner can report a
 * change, since the update writes to it without a check.
 */
#include <QToolButton>

#include "app/app_state.h"
#include "core/tunnels/tunnel_runner.h"
#include "l10n/app_localizations.h"
#include "ui/kit/buttons.h"
#include "ui/kit/icons.h"
#include "ui/kit/labels.h"
#include "ui/kit/style.h"
#include "ui/terminal/terminal_screen.h"
#include "ui/tunnels/tunnels_sheet.h"

namespace ostrel {

namespace {

QString activeText(const AppLocalizations& l10n, int active) {
    if (active <= 0) return {};
    return active == 1 ? l10n.tunnelsActiveOne() : l10n.tunnelsActiveMany(active);
}

}  // namespace

std::shared_ptr<TunnelRunner> TerminalScreen::tunnels() {
    if (tunnels_) return tunnels_;
    // The runner is shared and may outlive the screen, so its callbacks hold a guarded pointer;
    // with the screen gone, the trust question is answered with false. The state is held by
    // reference and must outlive the runner.
    QPointer<TerminalScreen> alive(this);
    AppState& state = state_;
    const HostPtr host = target_.host;
    // Forwards run over their own connection, independent of the terminal's.
    tunnels_ = TunnelRunner::create([alive, &state, host] {
        TrustCallback trust = [alive](QString keyType, QString fingerprint, QString label, QString hostPort) {
            if (!alive) return readyTask(std::optional<bool>(false));
            return alive->askTrustOnce(keyType, fingerprint, label, hostPort);
        };
        return state.openClient(host, std::move(trust));
    });
    tunnels_->setAllInterfacesQuestion(
        [alive](PortForward) { return askAllInterfaces(alive.data()); },
        [&state, host](PortForward forward, bool allowed) { rememberAllInterfaces(state, host, forward, allowed); });
    connect(tunnels_.get(), &TunnelRunner::changed, this, &TerminalScreen::updateTunnelsButton);
    return tunnels_;
}

// The first time the session is connected only.
void TerminalScreen::startForwards() {
    if (forwardsStarted_) return;
    // Set before anything starts, so a reconnect does not start the forwards again. A host without
    // forwards gets no runner here.
    forwardsStarted_ = true;
    if (!target_.host->forwards.empty()) tunnels()->startAll(target_.host->forwards).detach();
}

QToolButton* TerminalScreen::makeTunnelsButton(QWidget* bar) {
    // The tunnel icon with the number of active forwards beside it.
    tunnelsButton_ = new IconButton(IconKind::tunnel, texts().menuTunnels(), bar, Tone::primary);
    tunnelsButton_->setObjectName(QStringLiteral("tunnelsButton"));
    tunnelsButton_->setFocusPolicy(Qt::NoFocus);
    tunnelsButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    tunnelsButton_->setMinimumWidth(40);
    // Lifts the upper width limit so that a count of several digits can widen the button.
    tunnelsButton_->setMaximumWidth(QWIDGETSIZE_MAX);
    connect(tunnelsButton_, &QToolButton::clicked, this, &TerminalScreen::openTunnels);
    tunnelsButton_->hide();
    return tunnelsButton_;
}

void TerminalScreen::updateTunnelsButton() {
    // No runner yet counts as zero; asking tunnels() here would create one.
    const int active = tunnels_ ? tunnels_->active() : 0;
    tunnelsButton_->setText(QString::number(active));
    setPlainToolTip(tunnelsButton_, activeText(texts(), active));
    tunnelsButton_->setVisible(active > 0);
}

// "Tunnels", and how many forwards are active beside it.
QString TerminalScreen::tunnelsMenuText() const {
    const QString active = activeText(texts(), tunnels_ ? tunnels_->active() : 0);
    return active.isEmpty() ? texts().menuTunnels() : texts().menuTunnels() + u'\t' + active;
}

// Opens the tunnels sheet for this screen's host.
void TerminalScreen::openTunnels() {
    showTunnels(this, state_, target_.host, tunnels()).detach();
}

}  // namespace ostrel
