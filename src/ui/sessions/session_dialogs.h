#pragma once

// The dialogs of the sessions sheet: a new session's details, a user to share with or hand
// over to, and the questions before ending a session or deleting a template.

#include <QPointer>
#include <QString>
#include <exception>
#include <optional>

#include "core/agent_sessions/agent_session_info.h"
#include "core/agent_sessions/new_session.h"
#include "core/async/task.h"
#include "core/model/host.h"

class QWidget;

namespace ostrel {

class AppState;

// "New session": nothing when cancelled. A checked "Save as a template" adds the template to
// the host and saves the state (not awaited).
Task<std::optional<NewSession>> askNewSession(QPointer<QWidget> context, HostPtr host, AppState& state);

struct ShareAnswer {
    QString user;  // trimmed, a valid user name
    bool viewOnly = false;
};
// The user to share a session with, or (with `handover`) to hand it over to.
Task<std::optional<ShareAnswer>> askShareUser(QPointer<QWidget> context, bool handover);

Task<bool> confirmEndSession(QPointer<QWidget> context, AgentSessionInfo info);
Task<bool> confirmDeleteTemplate(QPointer<QWidget> context, QString name);
// Why a control request failed, with one "OK" button.
Task<void> tellControlFailure(QPointer<QWidget> context, std::exception_ptr error);

}  // namespace ostrel
