#pragma once

// Turns the foreground program names an agent reports into "a long command just finished":
// a program timed from when it came to the front until the shell prompt is back.

#include <QString>
#include <chrono>
#include <optional>
#include <utility>

#include "core/async/clock.h"

namespace ostrel {

// A login shell's name ("-bash") counts too.
bool isShell(const QString& name);

// "2 min", "3 h 5 min", "59 s".
QString shortDuration(std::chrono::milliseconds duration);

class LongCommandWatch {
public:
    using Finished = std::pair<QString, std::chrono::milliseconds>;
    static constexpr std::chrono::seconds kThreshold{120};

    explicit LongCommandWatch(Clock& clock = Clock::system()) : clock_(clock) {}

    // The program and how long it ran, when a long command has just finished.
    std::optional<Finished> update(const std::optional<QString>& name);

private:
    Clock& clock_;
    std::optional<QString> foreground_;
    std::optional<Clock::TimePoint> started_;
};

}  // namespace ostrel
