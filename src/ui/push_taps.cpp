/*
 * Takes a notification click to a terminal tab. The click's data is resolved to a saved host, then
 * an open tab for it is looked up; a match is selected, otherwise a terminal is opened, and the
 * window is raised in both cases. With no matching host the window stays as it is.
 */
#include "ui/push_taps.h"

#include "app/app_state.h"
#include "app/push_tap.h"
#include "core/diag/diag.h"
#include "ui/kit/navigator.h"
#include "ui/ostrel_app.h"
#include "ui/terminal/terminal_screen.h"
#include "ui/terminal/terminal_tabs_screen.h"

namespace ostrel {

namespace {

// The tab that already shows what was tapped: the tapped agent session, or any tab of the
// server when no session was named.
int tabShowing(const TerminalTabsScreen& tabs, const HostPtr& host, const std::optional<QString>& session) {
    for (int i = 0; i < tabs.count(); ++i) {
        const TerminalScreen* screen = tabs.screen(i);
        if (screen->host() != host) continue;
        // Without a session the first tab of the host wins; with one, a tab of the same host
        // showing another session is passed over.
        if (!session || screen->agentSessionId() == session) return i;
    }
    return -1;
}

void raise(QWidget& window) {
    if (window.isMinimized()) window.showNormal();
    window.show();
    window.raise();
    window.activateWindow();
}

}  // namespace

void openFromPush(OstrelApp& window, AppState& state, const PushData& data) {
    const HostPtr host = hostForPushTap(state, data);
    if (!host) {
        Diag::write(QStringLiteral("push: tap for no saved server"));
        return;
    }
    Diag::write(QStringLiteral("push: tap opens a server"), host->id);
    std::optional<QString> session;
    // A session named for a host in another mode is ignored, so any tab of that host will do.
    if (host->mode == SessionMode::agent && !data.value(QStringLiteral("session")).isEmpty())
        session = data.value(QStringLiteral("session"));
    if (TerminalTabsScreen* tabs = TerminalTabsScreen::live()) {
        const int shown = tabShowing(*tabs, host, session);
        if (shown >= 0) {
            tabs->select(shown);
            tabs->bringToFront();
        } else {
            openTerminal(tabs, state, TerminalTarget(host));
        }
    } else {
        window.navigator()->popToRoot();
        openTerminal(window.hostsScreen(), state, TerminalTarget(host));
    }
    raise(window);
}

void listenForPushTaps(OstrelApp& window, AppState& state, PushService& push) {
    // The window is the connection's context, so the handler goes away with it; `state` is held by
    // reference and must outlive the window.
    QObject::connect(&push, &PushService::taps, &window,
                     [&window, &state](const PushData& data) { openFromPush(window, state, data); });
    // Started after connecting, so a click reported at once already has its handler.
    push.listenForTaps();
}

}  // namespace ostrel
