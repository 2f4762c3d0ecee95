#pragma once

// Short requests to the server agent, each on its own SSH connection and exec channel: the
// session list (optionally ending one session first) and the control requests (share, stop
// sharing, hand over). The connection is closed whatever the outcome.

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/agent_sessions/agent_session_info.h"
#include "core/async/clock.h"
#include "core/async/task.h"
#include "core/errors/errors.h"

namespace ostrel {

class SshClient;

// Opens a fresh connection to the server; the request closes it.
using OpenAgentClient = std::function<Task<std::shared_ptr<SshClient>>()>;

// The agent refused: the text of its error frame.
class AgentRefused : public OstrelError {
public:
    using OstrelError::OstrelError;
};

// The agent answered a control request like a plain attach: it is too old for it.
class OldAgentError : public OstrelError {
public:
    OldAgentError() : OstrelError(QStringLiteral("agent too old for session control")) {}
    QString text(const AppLocalizations& l10n) const override;
};

// The agent's output ended before it answered.
class AgentNoAnswer : public OstrelError {
public:
    enum class Kind { list, control };
    explicit AgentNoAnswer(Kind kind);
    Kind kind() const { return kind_; }
    QString text(const AppLocalizations& l10n) const override;

private:
    Kind kind_;
};

enum class AgentControl { share, unshare, handover };
QString agentControlName(AgentControl control);

struct AgentRequestLimits {
    Clock::Duration listSilence = std::chrono::seconds(10);
    Clock::Duration controlSilence = std::chrono::seconds(15);
};

// The sessions worth showing, newest first; with `kill`, that session is ended first and
// left out of the answer.
Task<std::vector<AgentSessionInfo>> listAgentSessions(OpenAgentClient open,
                                                      std::optional<QString> kill = std::nullopt,
                                                      Clock* clock = &Clock::system(),
                                                      AgentRequestLimits limits = {});

// The session's state after the change, or nothing when the agent listed none.
Task<std::optional<AgentSessionInfo>> controlAgentSession(OpenAgentClient open, QString id,
                                                          AgentControl control,
                                                          std::optional<QString> user = std::nullopt,
                                                          bool view = false,
                                                          Clock* clock = &Clock::system(),
                                                          AgentRequestLimits limits = {});

}  // namespace ostrel
