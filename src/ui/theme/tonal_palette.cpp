/*
 * Converts colours between sRGB and CIE LCh (lightness, chroma, hue) and derives a whole light or
 * dark scheme from one seed colour. toLch goes from sRGB through linear light, XYZ and Lab to
 * polar form; fromLch goes back and lowers the chroma when sRGB can't show the colour.
 * ColorScheme::fromSeed measures the seed with toLch, sets up tonal palettes mostly around its
 * hue, and picks one tone per role for light and another for dark.
 */
#include "ui/theme/tonal_palette.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ostrel {

namespace {

// D65 white point.
constexpr double kXn = 95.047, kYn = 100.0, kZn = 108.883;

// Undoes the sRGB transfer curve for a channel from 0 to 1; 0.5 becomes about 0.214. The matrices
// below are only valid on linear values.
double toLinear(double channel) {
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}
// The inverse of toLinear. The thresholds correspond, as 0.0031308 * 12.92 is about 0.04045.
double fromLinear(double channel) {
    return channel <= 0.0031308 ? channel * 12.92 : 1.055 * std::pow(channel, 1 / 2.4) - 0.055;
}
// Lab's cube root, with a straight line near black where the root would be too steep. The pieces
// meet at t = e: k * e = 8, so the line gives 24 / 116 = 6 / 29, which is also the cube root of e.
double labF(double t) {
    constexpr double e = 216.0 / 24389.0, k = 24389.0 / 27.0;
    return t > e ? std::cbrt(t) : (k * t + 16) / 116;
}
double labFInverse(double t) {
    constexpr double e = 216.0 / 24389.0, k = 24389.0 / 27.0;
    const double cube = t * t * t;
    // Testing the cube against e equals testing t against 6 / 29. Negative t, which strong chroma
    // at low lightness can produce, takes the linear branch.
    return cube > e ? cube : (116 * t - 16) / k;
}

// Channels may lie outside 0 to 1 here; that is how a colour sRGB can't show is recognised.
struct LinearRgb {
    double r, g, b;
    bool inGamut() const {
        // Tolerates rounding errors, so a colour right on the edge of the gamut isn't rejected.
        constexpr double eps = 1e-9;
        return r >= -eps && r <= 1 + eps && g >= -eps && g <= 1 + eps && b >= -eps && b <= 1 + eps;
    }
};

// Goes from polar to Lab, XYZ and linear sRGB without any clamping. For l = 50 and c = 0, fy is 66
// / 116 and its cube about 0.184, so all three channels come out near 0.184, which toColor turns
// into a grey of about 119.
LinearRgb lchToLinear(double l, double c, double hDegrees) {
    const double h = hDegrees * std::numbers::pi / 180;
    const double a = c * std::cos(h), bb = c * std::sin(h);
    const double fy = (l + 16) / 116, fx = fy + a / 500, fz = fy - bb / 200;
    const double x = kXn * labFInverse(fx) / 100, y = kYn * labFInverse(fy) / 100,
                 z = kZn * labFInverse(fz) / 100;
    return {3.2404542 * x - 1.5371385 * y - 0.4985314 * z,
            -0.9692660 * x + 1.8760108 * y + 0.0415560 * z,
            0.0556434 * x - 0.2040259 * y + 1.0572252 * z};
}

QColor toColor(const LinearRgb& rgb) {
    auto channel = [](double v) {
        // The inner clamp cuts what inGamut tolerated; the outer one removes rounding from the
        // curve at its ends.
        return std::clamp(fromLinear(std::clamp(v, 0.0, 1.0)), 0.0, 1.0);
    };
    return QColor::fromRgbF(static_cast<float>(channel(rgb.r)), static_cast<float>(channel(rgb.g)),
                            static_cast<float>(channel(rgb.b)));
}

}  // namespace

Lch toLch(const QColor& color) {
    const double r = toLinear(color.redF()), g = toLinear(color.greenF()),
                 b = toLinear(color.blueF());
    const double x = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) * 100;
    const double y = (0.2126729 * r + 0.7151522 * g + 0.0721750 * b) * 100;
    const double z = (0.0193339 * r + 0.1191920 * g + 0.9503041 * b) * 100;
    const double fx = labF(x / kXn), fy = labF(y / kYn), fz = labF(z / kZn);
    const double l = 116 * fy - 16, a = 500 * (fx - fy), bb = 200 * (fy - fz);
    double h = std::atan2(bb, a) * 180 / std::numbers::pi;
    // atan2 gives -180 to 180 degrees, so -90 becomes 270. For greys the chroma is near 0 and the
    // hue is only rounding noise.
    if (h < 0) h += 360;
    return {l, std::hypot(a, bb), h};
}

QColor fromLch(const Lch& lch) {
    const double l = std::clamp(lch.l, 0.0, 100.0);
    const LinearRgb full = lchToLinear(l, lch.c, lch.h);
    if (full.inGamut()) return toColor(full);
    // The grey of this lightness is the fallback, so there is a result even if no candidate passes
    // the gamut test.
    LinearRgb best = lchToLinear(l, 0, lch.h);
    // Largest chroma that stays inside sRGB at this lightness and hue.
    double low = 0, high = std::max(0.0, lch.c);
    // Bisection: `low` stays displayable and `high` is the bound known to be too strong. After 24
    // halvings a chroma of 100 is narrowed to about 0.000006. Lightness and hue stay fixed, which
    // clipping the channels would not ensure.
    for (int i = 0; i < 24; ++i) {
        const double mid = (low + high) / 2;
        const LinearRgb candidate = lchToLinear(l, mid, lch.h);
        if (candidate.inGamut()) {
            low = mid;
            best = candidate;
        } else {
            high = mid;
        }
    }
    return toColor(best);
}

ColorScheme ColorScheme::fromSeed(const QColor& seed, bool dark) {
    const Lch source = toLch(seed);
    // The seed's lightness isn't used, so the primary colour is usually not the seed itself. The
    // minimum chroma of 48 keeps the primary colourful even for a dull seed.
    const TonalPalette primary(source.h, std::max(48.0, source.c));
    const TonalPalette secondary(source.h, 16);
    // The modulo wraps the hue: 330 + 60 becomes 30.
    const TonalPalette tertiary(std::fmod(source.h + 60, 360), 24);
    const TonalPalette neutral(source.h, 4);
    const TonalPalette neutralVariant(source.h, 8);
    // A fixed hue and chroma, so errors look the same whatever the accent.
    const TonalPalette error(25, 84);

    // Tone for light and dark.
    auto pick = [dark](const TonalPalette& palette, double light, double darkTone) {
        return palette.tone(dark ? darkTone : light);
    };
    // Fills and the text on them are tuned as pairs: primary 40 with onPrimary 100 in light, 80
    // with 20 in dark. Moving one tone alone reduces the contrast.
    ColorScheme s;
    s.primary = pick(primary, 40, 80);
    s.onPrimary = pick(primary, 100, 20);
    s.primaryContainer = pick(primary, 90, 30);
    s.onPrimaryContainer = pick(primary, 10, 90);
    s.secondary = pick(secondary, 40, 80);
    s.onSecondary = pick(secondary, 100, 20);
    s.secondaryContainer = pick(secondary, 90, 30);
    s.onSecondaryContainer = pick(secondary, 10, 90);
    s.tertiary = pick(tertiary, 40, 80);
    s.onTertiary = pick(tertiary, 100, 20);
    s.error = pick(error, 40, 80);
    s.onError = pick(error, 100, 20);
    s.errorContainer = pick(error, 90, 30);
    s.onErrorContainer = pick(error, 10, 90);
    s.surface = pick(neutral, 98, 6);
    s.onSurface = pick(neutral, 10, 90);
    s.surfaceVariant = pick(neutralVariant, 90, 30);
    s.onSurfaceVariant = pick(neutralVariant, 30, 80);
    // From lowest to highest the containers darken in light mode (100 to 90) and brighten in dark
    // mode (4 to 22), with surface between the first two.
    s.surfaceContainerLowest = pick(neutral, 100, 4);
    s.surfaceContainerLow = pick(neutral, 96, 10);
    s.surfaceContainer = pick(neutral, 94, 12);
    s.surfaceContainerHigh = pick(neutral, 92, 17);
    s.surfaceContainerHighest = pick(neutral, 90, 22);
    s.outline = pick(neutralVariant, 50, 60);
    s.outlineVariant = pick(neutralVariant, 80, 30);
    s.inverseSurface = pick(neutral, 20, 90);
    s.inverseOnSurface = pick(neutral, 95, 20);
    s.shadow = neutral.tone(0);
    return s;
}

}  // namespace ostrel
