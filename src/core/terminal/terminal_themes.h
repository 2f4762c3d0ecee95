#pragma once

// The fixed table of terminal colour themes.

#include <QString>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace ostrel {

class AppLocalizations;

using Argb = std::uint32_t;

struct TerminalTheme {
    Argb cursor;
    Argb selection;
    Argb foreground;
    Argb background;
    // ANSI colours 0–15: black, red, green, yellow, blue, magenta, cyan, white, then the
    // bright ones. Bright white (15) is drawn in colour 7, so entry 15 is never used.
    std::array<Argb, 16> ansi;

    // The colour the terminal draws for ANSI colour `index` (0–15).
    Argb ansiColor(int index) const { return ansi[index == 15 ? 7 : index]; }
};

// Theme ids with their themes, in the order of the settings drop-down.
const std::vector<std::pair<QString, TerminalTheme>>& terminalThemes();
// The theme with that id, or nullptr.
const TerminalTheme* findTerminalTheme(const QString& id);
// The "default" palette.
const TerminalTheme& defaultTerminalTheme();
// The display name; "Default" and "Light" are translated; an unknown id shows as it is.
QString terminalThemeName(const AppLocalizations& l10n, const QString& id);

}  // namespace ostrel
