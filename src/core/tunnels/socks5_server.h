#pragma once

// Serves one accepted SOCKS5 client: negotiates (within a time limit), asks the opener for
// a channel to the destination, answers, then joins the two.

#include <QString>
#include <functional>
#include <memory>

#include "core/async/clock.h"
#include "core/async/task.h"

namespace ostrel {

class SshChannel;

// Opens a stream to (host, port); fails when the destination cannot be reached.
using SocksOpener = std::function<Task<std::shared_ptr<SshChannel>>(QString host, int port)>;

inline constexpr Clock::Duration kSocksHandshakeLimit = std::chrono::seconds(15);

// Takes over `socket` (connected, non-blocking). Finishes when the handshake is over: the
// two sides joined, or the socket closed. Never fails.
Task<void> serveSocks5(int socket, SocksOpener opener, Clock& clock,
                       Clock::Duration limit = kSocksHandshakeLimit);

}  // namespace ostrel
