#pragma once

#include <QString>

#include "core/async/clock.h"
#include "core/async/task.h"

namespace ostrel {

// Opens a TCP connection without blocking the UI: the name is resolved off the UI thread,
// each resolved address is tried in turn with a non-blocking connect, and the whole attempt
// has `limit`. Gives a connected, non-blocking socket with TCP_NODELAY set (the caller
// owns it). Fails with SshSocketError, or TimeoutError when `limit` runs out.
Task<int> connectTcp(QString host, int port, Clock& clock, Clock::Duration limit);

}  // namespace ostrel
