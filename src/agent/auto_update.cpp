/*
 * Paces background update runs, by a steady-clock timer and by the stored time of the last check,
 * and launches each as a detached child process.
 */
#include "agent/auto_update.h"

#include <fcntl.h>
#include <unistd.h>

namespace ostrel::agent {

bool autoUpdateDue(const std::optional<UpdateCheck>& last, std::int64_t now) {
    if (!last) return true;
    const std::int64_t since = now - last->checked;
    return since < 0 || since >= kAutoUpdateEverySeconds;
}

bool AutoUpdateTimer::due(Clock::time_point now) {
    if (now < next_) return false;
    // Counted from now, not from the old next_, so a late call gives one start instead of a burst.
    next_ = now + kEvery;
    return true;
}

pid_t startAutoUpdate(const std::string& executable) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    ::setsid();
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0) ::_exit(127);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    // Sessions' terminals and clients' sockets are not the updater's business.
    ::close_range(3, ~0U, 0);
    ::execl(executable.c_str(), "ostrel-ssh", "update", "--auto", static_cast<char*>(nullptr));
    ::_exit(127);
}

}  // namespace ostrel::agent
