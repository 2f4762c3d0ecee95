#pragma once

// Pairing with a server from its pairing code: log in with the code's one-time key, with the
// server's host key pinned to the code's fingerprint, hand over this device's public key, and
// read the server's answer.

#include <QString>

#include "core/async/clock.h"
#include "core/async/task.h"
#include "core/keys/ed25519_key.h"
#include "core/model/host.h"
#include "core/ssh/ssh_client.h"
#include "ostrel_core/pairing_url.h"

namespace ostrel {

struct PairingLimits {
    // Reaching the server: connection, key exchange and login, 8 s each.
    SshLimits ssh = [] {
        SshLimits limits;
        limits.tcp = std::chrono::seconds(8);
        limits.handshakePinned = std::chrono::seconds(8);
        limits.auth = std::chrono::seconds(8);
        return limits;
    }();
    // The exchange once logged in: from opening the channel to the server's last byte.
    Clock::Duration exchange = std::chrono::seconds(15);
};

// A new host, not yet saved, that logs in with `deviceKey` in agent mode. Throws
// PairingFailed, HostKeyMismatch (before anything is sent), the connection errors of
// connectSsh, or TimeoutError. The connection is closed in every case.
Task<Host> pairWithServer(PairingUrl code, Ed25519Key deviceKey, QString deviceName,
                          Clock& clock = Clock::system(), PairingLimits limits = {});

}  // namespace ostrel
