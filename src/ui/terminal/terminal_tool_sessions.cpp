#include "app/app_state.h"
#include "core/agent_sessions/agent_requests.h"
#include "core/describe/describe_error.h"
#include "l10n/app_localizations.h"
#include "ui/dialogs/connection_dialogs.h"
#include "ui/kit/snack_bar.h"
#include "ui/sessions/sessions_sheet.h"
#include "ui/terminal/terminal_screen.h"

namespace ostrel {

// Opens the agent's sessions sheet for this screen's host; a chosen session replaces this tab.
void TerminalScreen::openSessions() {
    showSessions(this, state_, target_.host, true).detach();
}

// The new session exists: share it as its request asked. A failure leaves it running.
Task<void> TerminalScreen::shareNewSession(QString id) {
    QPointer<TerminalScreen> self(this);
    const HostPtr host = target_.host;
    const QString user = *target_.newSession->shareWith;
    const bool viewOnly = target_.newSession->shareViewOnly;
    AppState& state = state_;
    OpenAgentClient open = [&state, host, self] { return state.openClient(host, trustCallbackFor(self.data(), host->name)); };
    try {
        Task<std::optional<AgentSessionInfo>> sharing =
            controlAgentSession(std::move(open), id, AgentControl::share, user, viewOnly);
        co_await sharing;
        if (self) showSnackBar(self, texts().sharedWith(user));
    } catch (...) {
        if (self) showSnackBar(self, describeError(texts(), std::current_exception()));
    }
}

}  // namespace ostrel
