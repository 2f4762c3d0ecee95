#pragma once

// Forward texts as both importers read them: "[bind:]port" to listen on and "host:port" to
// reach, the OpenSSH way ("LocalForward 127.0.0.1:8080 db:5432") and the PuTTY way
// ("L127.0.0.1:8080=db:5432").

#include <QString>
#include <optional>
#include <utility>

#include "core/model/host.h"

namespace ostrel::import_forwards {

struct Listen {
    std::optional<QString> bind;
    int port = 0;
};

// The port after the last ":" (0 to 65535), the bind address before it without one pair
// of square brackets.
std::optional<Listen> listen(const QString& text);
// "host:port" with a port from 1 to 65535 and a host without "/" (no Unix sockets).
std::optional<std::pair<QString, int>> target(const QString& text);
// "*", "0.0.0.0", "::" and "" mean every interface; no bind address means loopback.
bool allInterfaces(const std::optional<QString>& bind);
// A forward that starts automatically, or nothing when the texts do not make one.
std::optional<PortForward> forward(ForwardKind kind, const QString& listenText,
                                   const std::optional<QString>& targetText);

}  // namespace ostrel::import_forwards
