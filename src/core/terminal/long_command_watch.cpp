/*
 * Times one foreground program at a time: update holds its name and start time until a shell name
 * comes back, then reports the pair if the run was long enough.
 */
#include "core/terminal/long_command_watch.h"

#include <QStringList>

namespace ostrel {

bool isShell(const QString& name) {
    static const QStringList shells = {"bash", "zsh", "fish", "sh",    "dash",   "ksh", "mksh",
                                       "tcsh", "csh", "nu",   "xonsh", "elvish", "pwsh"};
    return shells.contains(name.startsWith(u'-') ? name.mid(1) : name);
}

QString shortDuration(std::chrono::milliseconds duration) {
    const auto hours = std::chrono::duration_cast<std::chrono::hours>(duration).count();
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(duration).count();
    // The full hours come off the total minutes: 185 minutes give 3 h and 185 - 180 = 5 min.
    if (hours >= 1) return QStringLiteral("%1 h %2 min").arg(hours).arg(minutes - 60 * hours);
    if (minutes >= 1) return QStringLiteral("%1 min").arg(minutes);
    return QStringLiteral("%1 s").arg(
        std::chrono::duration_cast<std::chrono::seconds>(duration).count());
}

std::optional<LongCommandWatch::Finished> LongCommandWatch::update(
    const std::optional<QString>& name) {
    // An unknown name leaves a running measurement as it is.
    if (!name) return std::nullopt;
    if (isShell(*name)) {
        // Both are cleared before the threshold is tested, so a second shell name in a row finds
        // nothing to report.
        const auto program = std::exchange(foreground_, std::nullopt);
        const auto started = std::exchange(started_, std::nullopt);
        if (!program || !started) return std::nullopt;
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - *started);
        if (elapsed < kThreshold) return std::nullopt;
        return Finished{*program, elapsed};
    }
    if (name->startsWith(QStringLiteral("tmux"))) {  // tmux itself is not timed
        foreground_.reset();
        started_.reset();
        return std::nullopt;
    }
    // The same name again keeps its start time; a different one restarts the clock, so make
    // followed by cc is timed as cc alone.
    if (name != foreground_) {
        foreground_ = name;
        started_ = clock_.now();
    }
    return std::nullopt;
}

}  // namespace ostrel
