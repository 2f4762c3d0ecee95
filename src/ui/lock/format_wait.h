#pragma once

#include <QString>
#include <chrono>

namespace ostrel {

// Whole seconds, rounded up: "30 s", "1 min", "2 min 5 s".
QString formatWait(std::chrono::milliseconds duration);

}  // namespace ostrel
