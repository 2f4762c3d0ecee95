#pragma once

// Browser keys on a server: installed through the agent with an expiry (and, for relay
// grants, a one-time code with which the server vouches for the browser to the relay), and
// revoked by the agent's device id.

#include <QString>
#include <optional>

#include "core/async/clock.h"
#include "core/async/task.h"
#include "core/ssh/ssh_client.h"
#include "ostrel_core/device_offer.h"

namespace ostrel {

struct WebKeyResult {
    QString deviceId;
    bool confirmed = false;
};

// `env PATH="$HOME/.local/bin:$PATH" ostrel-ssh devices add --json --key … --name …
// --platform web --expires <until> [--view] [--confirm <confirmation>] 2>&1`.
QString webAddCommand(const DeviceOffer& offer, std::int64_t until,
                      const std::optional<QString>& confirmation, bool view);
// Throws InstallFailed (agent refused, missing or too old: no fallback without the agent),
// or runRemote's errors.
Task<WebKeyResult> installWebKey(std::shared_ptr<SshClient> client, const DeviceOffer& offer,
                                 std::int64_t until, std::optional<QString> confirmation, bool view,
                                 Clock& clock = Clock::system());
// Only ids of 1 to 32 lower-case hex digits reach the shell; output and status are ignored,
// errors of the connection pass through.
Task<void> revokeWebKey(std::shared_ptr<SshClient> client, QString deviceId,
                        Clock& clock = Clock::system());
// The check above.
bool isWebDeviceId(const QString& deviceId);

}  // namespace ostrel
