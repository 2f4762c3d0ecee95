#pragma once

// The client side of the daemon: `ostrel-ssh attach` and the commands that ask it something.

#include <cstdint>
#include <optional>
#include <string>

#include "ostrel_core/frames.h"

namespace ostrel::agent {

// Writes all of `data` to `fd` (a blocking descriptor), going on after signals.
bool writeAll(int fd, const char* data, std::size_t size);

// A connection to this user's daemon; with `start`, the daemon is started when none runs.
// -1 when none could be reached.
int connectDaemon(bool start);

// What a forced command limits an attach to (browser and watch-only keys).
struct AttachLimits {
    bool view = false;       // watch only: no input, no new sessions, no control
    std::int64_t until = 0;  // seconds since the epoch; the connection ends then (0: never)
};

// `ostrel-ssh attach`: frames between standard input/output and the daemon.
int runAttach(const AttachLimits& limits = {});
// The limits of `attach --until N --view`; nullopt for other arguments.
std::optional<AttachLimits> parseAttachArgs(int argc, char** argv);
// For a watch-only client: the frame as it may go on to the daemon, or nullopt to drop it.
std::optional<Bytes> viewOnlyFrame(const Frame& frame);

// Sends one hello and gives the first frame of the answer (nullopt when the daemon does not
// answer); for the commands that ask the daemon something.
std::optional<Frame> askDaemon(int fd, const nlohmann::ordered_json& hello);

}  // namespace ostrel::agent
