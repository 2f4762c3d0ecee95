#pragma once

// Material-style colour schemes from one seed colour. A tonal palette keeps a hue and a
// chroma and varies the tone, where tone is CIE L* (0 black … 100 white), so a given tone
// has the same lightness whatever the hue; that is what makes text on tone 40 readable on
// tone 90 for every accent. Hue and chroma are measured in CIE LCh(ab); a colour that does
// not exist in sRGB at the requested chroma gets the largest chroma that does.

#include <QColor>

namespace ostrel {

struct Lch {
    double l;  // lightness, 0–100
    double c;  // chroma
    double h;  // hue in degrees, 0–360
};

Lch toLch(const QColor& color);
// The sRGB colour of that lightness and hue with the most chroma up to `c`.
QColor fromLch(const Lch& lch);

class TonalPalette {
public:
    TonalPalette(double hue, double chroma) : hue_(hue), chroma_(chroma) {}
    QColor tone(double tone) const { return fromLch({tone, chroma_, hue_}); }
    double hue() const { return hue_; }
    double chroma() const { return chroma_; }

private:
    double hue_;
    double chroma_;
};

struct ColorScheme {
    QColor primary, onPrimary, primaryContainer, onPrimaryContainer;
    QColor secondary, onSecondary, secondaryContainer, onSecondaryContainer;
    QColor tertiary, onTertiary;
    QColor error, onError, errorContainer, onErrorContainer;
    QColor surface, onSurface, surfaceVariant, onSurfaceVariant;
    QColor surfaceContainerLowest, surfaceContainerLow, surfaceContainer, surfaceContainerHigh,
        surfaceContainerHighest;
    QColor outline, outlineVariant, inverseSurface, inverseOnSurface, shadow;

    // The tonal-spot scheme: primary at the seed's hue, secondary and neutrals muted,
    // tertiary turned 60° from it.
    static ColorScheme fromSeed(const QColor& seed, bool dark);
};

}  // namespace ostrel
