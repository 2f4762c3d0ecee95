#pragma once

// The client side of the daemon: `ostrel-ssh attach` and the commands that ask it something.

#include <optional>
#include <string>

#include "ostrel_core/frames.h"

namespace ostrel::agent {

// A connection to this user's daemon; with `start`, the daemon is started when none runs.
// -1 when none could be reached.
int connectDaemon(bool start);

// `ostrel-ssh attach`: frames between standard input/output and the daemon.
int runAttach();

// Sends one hello and gives the first frame of the answer (nullopt when the daemon does not
// answer); for the commands that ask the daemon something.
std::optional<Frame> askDaemon(int fd, const nlohmann::ordered_json& hello);

}  // namespace ostrel::agent
