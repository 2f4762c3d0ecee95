#pragma once

// The fixed choices of the settings page and how each is shown.

#include <QString>
#include <QStringList>
#include <array>

namespace ostrel {

class AppLocalizations;

// "altScroll" values in the order of the dialog.
inline const QStringList& altScrollValues() {
    static const QStringList values{QStringLiteral("auto"), QStringLiteral("mouse"),
                                    QStringLiteral("tmux"), QStringLiteral("arrows")};
    return values;
}
// The label of an "altScroll" value; anything unknown shows as "Auto".
QString altScrollLabel(const AppLocalizations& l10n, const QString& value);

// The tmux prefixes offered; a stored value not among them shows as the first.
inline const QStringList& tmuxPrefixChoices() {
    static const QStringList values{QStringLiteral("C-b"), QStringLiteral("C-a"),
                                    QStringLiteral("C-Space"), QStringLiteral("C-s")};
    return values;
}

// The grace times of "Lock after", in seconds.
inline constexpr std::array<int, 5> kLockAfterChoices{0, 30, 60, 300, 900};
// "Immediately", "30 s away", "1 min away"…
QString lockAfterLabel(const AppLocalizations& l10n, int seconds);
// The index of `seconds` among the choices; a value not offered shows as one minute.
int lockAfterIndex(int seconds);

}  // namespace ostrel
