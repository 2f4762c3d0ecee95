#pragma once

// The application's look: Fusion style with a palette generated from the accent colour.

#include <QPalette>

#include "app/app_settings.h"
#include "ui/theme/tonal_palette.h"

namespace ostrel {

QPalette paletteFor(const ColorScheme& scheme);

// The style-sheet rules of the widgets that ask for them with a "kind" or "role" property
// (buttons, fields, cards, sheets), in the scheme's colours.
QString appStyleSheet(const ColorScheme& scheme);

// Whether the desktop prefers dark colours, as far as Qt tells us: the lightness of the
// platform's own window colour, read before the app sets its palette.
bool desktopPrefersDark();

// Light or dark for a theme mode ("system" asks the desktop).
bool useDarkTheme(ThemeMode mode);

// Applies the style, palette and the few style-sheet rules our widgets share.
void applyAppTheme(const AppSettings& settings);

// The scheme in effect (after applyAppTheme).
const ColorScheme& currentColorScheme();

}  // namespace ostrel
