#pragma once

// Joins a TCP socket and an SSH channel: each direction copies on its own, an end on one
// side becomes an end-of-file on the other while the reverse direction runs on (so a
// client that half-closes still gets its whole answer), and reading pauses on a side while
// the other side has more than a bound of unsent bytes.

#include <QByteArray>
#include <memory>

namespace ostrel {

class SshChannel;

// Bytes a direction may hold unsent before its source is paused.
inline constexpr qint64 kJoinBacklogLimit = 1 << 20;

// Takes over `socket` (a connected, non-blocking TCP socket) and `channel`; `first` goes to
// the channel before anything else read from the socket. The join lives on by itself until
// both directions have ended or either side failed, then closes both.
void joinSocketAndChannel(int socket, std::shared_ptr<SshChannel> channel, QByteArray first = {});

}  // namespace ostrel
