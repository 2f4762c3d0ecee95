#pragma once

// The agent keeps itself up to date: while the session daemon runs, it starts
// `ostrel-ssh update --auto` now and then, and that command decides from the last check
// (update.json) whether one is due, so that several daemons or restarts do not ask the
// download site more than once a day.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "agent/update_state.h"

namespace ostrel::agent {

// A check is due a day after the last one (failed or not).
inline constexpr std::int64_t kAutoUpdateEverySeconds = 24 * 60 * 60;

// Whether `update --auto` goes to the network now (`now` in seconds since the epoch): not
// before a day has passed since the last check; a last check in the future (the clock was
// set back) does not hold it off.
bool autoUpdateDue(const std::optional<UpdateCheck>& last, std::int64_t now);

// When the daemon starts `update --auto`: first a while after it started (a daemon that only
// serves a short session never goes to the network), then every few hours.
class AutoUpdateTimer {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kFirstAfter = std::chrono::minutes(10);
    static constexpr auto kEvery = std::chrono::hours(4);

    explicit AutoUpdateTimer(Clock::time_point started) : next_(started + kFirstAfter) {}
    // True once each time the next start is reached.
    bool due(Clock::time_point now);

private:
    Clock::time_point next_;
};

// Starts `executable update --auto` in its own session, with no files of the daemon open;
// its pid, or -1.
pid_t startAutoUpdate(const std::string& executable);

}  // namespace ostrel::agent
