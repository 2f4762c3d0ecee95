#pragma once

// How selected cells are drawn: the theme's selection colour behind the text, as long as
// the text stays readable on it.

#include <QRgb>

#include "core/terminal/terminal_themes.h"

namespace ostrel {

// The least contrast a selected cell's text keeps against its background.
inline constexpr double kSelectionMinContrast = 4.5;

struct CellColors {
    QRgb foreground;
    QRgb background;
};

// The contrast ratio of two colours (alpha ignored), from 1 (same) to 21 (black on white),
// after the WCAG 2 definition.
double contrastRatio(QRgb a, QRgb b);

// The theme's selection colour laid over its background: the highlight of selected cells.
QRgb selectionBackground(const TerminalTheme& theme);

// Colours of a selected cell whose own colours (inverse video applied) are `cell`: the
// cell's text on the highlight when it reads at the minimum contrast; else the cell in
// inverse video when that does; else black or white text on the highlight, whichever
// contrasts more (one of them always reaches 4.5).
CellColors selectedCellColors(const TerminalTheme& theme, CellColors cell);

}  // namespace ostrel
