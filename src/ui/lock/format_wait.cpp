/*
 * Turns a duration into the short text shown while the lock counts down.
 */
#include "ui/lock/format_wait.h"

namespace ostrel {

QString formatWait(std::chrono::milliseconds duration) {
    const long long ms = std::max<long long>(0, duration.count());
    // Rounding up keeps a running wait from reading "0 s": 1 ms gives 1 s, and 59001 ms gives 60,
    // shown as "1 min".
    const long long seconds = (ms + 999) / 1000;
    if (seconds < 60) return QString::number(seconds) + QStringLiteral(" s");
    const long long minutes = seconds / 60;
    const long long rest = seconds % 60;
    if (rest == 0) return QString::number(minutes) + QStringLiteral(" min");
    return QString::number(minutes) + QStringLiteral(" min ") + QString::number(rest) +
           QStringLiteral(" s");
}

}  // namespace ostrel
