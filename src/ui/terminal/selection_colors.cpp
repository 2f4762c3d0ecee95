/*
 * Works out the colours of selected cells by comparing relative luminances, after flattening the
 * theme's translucent selection colour onto its background.
 */
#include "ui/terminal/selection_colors.h"

#include <algorithm>
#include <cmath>

namespace ostrel {

namespace {

// Undoes the sRGB curve: 0 gives 0.0 and 255 gives 1.0, with a straight segment near black.
double channel(int value) {
    const double c = value / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(QRgb c) {
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

// The 127 rounds to nearest: 101 over 0 at alpha 128 gives 13055 / 255 = 51, where plain division
// would give 50.
int blend(int over, int under, int alpha) {
    return (over * alpha + under * (255 - alpha) + 127) / 255;
}

}  // namespace

double contrastRatio(QRgb a, QRgb b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QRgb selectionBackground(const TerminalTheme& theme) {
    const QRgb over = theme.selection;
    const QRgb under = theme.background;
    const int alpha = qAlpha(over);
    return qRgb(blend(qRed(over), qRed(under), alpha), blend(qGreen(over), qGreen(under), alpha),
                blend(qBlue(over), qBlue(under), alpha));
}

CellColors selectedCellColors(const TerminalTheme& theme, CellColors cell) {
    const QRgb highlight = selectionBackground(theme);
    // The returned colours get full alpha, whatever the cell's own alpha bits were.
    if (contrastRatio(cell.foreground, highlight) >= kSelectionMinContrast)
        return {cell.foreground | 0xFF000000u, highlight};
    if (contrastRatio(cell.foreground, cell.background) >= kSelectionMinContrast)
        return {cell.background | 0xFF000000u, cell.foreground | 0xFF000000u};
    const QRgb black = qRgb(0, 0, 0);
    const QRgb white = qRgb(255, 255, 255);
    return {contrastRatio(black, highlight) >= contrastRatio(white, highlight) ? black : white, highlight};
}

}  // namespace ostrel
