#pragma once

// What a terminal tab opens.

#include <QString>
#include <optional>

#include "core/agent_sessions/new_session.h"
#include "core/model/host.h"

namespace ostrel {

struct TerminalTarget {
    TerminalTarget() = default;
    explicit TerminalTarget(HostPtr host) : host(std::move(host)) {}

    HostPtr host;  // the same record as in the state's host list
    std::optional<NewSession> newSession;  // absent: attach to the host's last session
    std::optional<QString> sessionName;    // display name, when known beforehand
    bool take = false;                     // take over a session handed to this device
    bool viewOnly = false;                 // watch another user's session: no input is sent
};

}  // namespace ostrel
