/*
 * Checks the colour arithmetic behind the themes for every accent colour offered: tones keep their
 * lightness and hue, conversion loses nothing, and text stands out enough from its background.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "app/app_settings.h"
#include "ui/theme/tonal_palette.h"

using namespace ostrel;

namespace {

// Relative luminance as in WCAG: each sRGB channel is made linear, then weighted. The weights add
// up to 1, so black gives 0 and white 1.
double luminance(const QColor& c) {
    auto linear = [](double v) {
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

// The order of the colours does not matter. White on black gives 1.05 / 0.05 = 21, the highest
// ratio.
double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace

TEST(TonalPalette, ToneIsLightnessWhateverTheHue) {
    for (Argb seed : kAccentColors) {
        const Lch source = toLch(QColor::fromRgba(seed));
        const TonalPalette palette(source.h, 48);
        for (int tone : {0, 10, 20, 40, 60, 80, 90, 95, 100}) {
            const Lch lch = toLch(palette.tone(tone));
            EXPECT_NEAR(lch.l, tone, 0.6) << std::hex << seed << " tone " << tone;
            // Close to black or white too little colour is left to compare hues. The remainder
            // wraps round the circle: 359 against 1 differs by -2, not 358.
            if (tone >= 20 && tone <= 80) {
                EXPECT_NEAR(std::remainder(lch.h - source.h, 360.0), 0, 3.0);
            }
        }
    }
}

TEST(TonalPalette, RoundTripThroughLch) {
    for (QRgb rgb : {0xFF2EC4B6u, 0xFF000000u, 0xFFFFFFFFu, 0xFF808080u, 0xFFFF0000u}) {
        const QColor color = QColor::fromRgba(rgb);
        EXPECT_EQ(fromLch(toLch(color)).rgb(), color.rgb()) << std::hex << rgb;
    }
}

TEST(ColorScheme, TextIsReadableOnEveryAccentLightAndDark) {
    for (Argb seed : kAccentColors) {
        for (bool dark : {false, true}) {
            const ColorScheme s = ColorScheme::fromSeed(QColor::fromRgba(seed), dark);
            EXPECT_GE(contrast(s.primary, s.onPrimary), 4.5);
            EXPECT_GE(contrast(s.primaryContainer, s.onPrimaryContainer), 4.5);
            EXPECT_GE(contrast(s.surface, s.onSurface), 7.0);
            EXPECT_GE(contrast(s.surface, s.onSurfaceVariant), 4.5);
            EXPECT_GE(contrast(s.errorContainer, s.onErrorContainer), 4.5);
            EXPECT_EQ(luminance(s.surface) < 0.2, dark);
        }
    }
}
