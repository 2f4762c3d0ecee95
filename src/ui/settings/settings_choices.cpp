/*
 * Turns stored setting values into the labels the settings page shows and finds the list index of
 * a lock delay.
 */
#include "ui/settings/settings_choices.h"

#include <algorithm>

#include "l10n/app_localizations.h"

namespace ostrel {

QString altScrollLabel(const AppLocalizations& l10n, const QString& value) {
    if (value == QLatin1String("tmux")) return l10n.altScrollTmux();
    if (value == QLatin1String("arrows")) return l10n.altScrollArrows();
    if (value == QLatin1String("mouse")) return l10n.altScrollMouse();
    return l10n.choiceAuto();
}

QString lockAfterLabel(const AppLocalizations& l10n, int seconds) {
    if (seconds <= 0) return l10n.lockImmediately();
    if (seconds < 60) return l10n.lockSecondsAway(seconds);
    // Whole minutes, rounded down: 300 gives 5, and 90 would give 1.
    return l10n.lockMinutesAway(seconds / 60);
}

int lockAfterIndex(int seconds) {
    const auto* found = std::find(kLockAfterChoices.begin(), kLockAfterChoices.end(), seconds);
    // With 45, which is not offered, the search falls back to 60 and yields index 2.
    if (found == kLockAfterChoices.end())
        found = std::find(kLockAfterChoices.begin(), kLockAfterChoices.end(), 60);
    return static_cast<int>(found - kLockAfterChoices.begin());
}

}  // namespace ostrel
