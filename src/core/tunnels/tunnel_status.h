#pragma once

#include <QString>

namespace ostrel {

// `reconnecting`: the runner's SSH connection ended and is being opened again; the forward
// comes back by itself.
enum class TunnelState { stopped, starting, active, portBusy, error, reconnecting };

struct TunnelStatus {
    TunnelState state = TunnelState::stopped;
    QString message;

    bool operator==(const TunnelStatus&) const = default;
};

}  // namespace ostrel
