/*
 * Checks the built-in terminal themes: their fixed order, lookup by id, colours that can be told
 * apart, and names in English and Polish. Readability is measured, not judged by eye: luminance()
 * turns a colour into a brightness from 0 to 1, and contrast() makes a ratio of two of them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core/terminal/terminal_themes.h"
#include "l10n/app_localizations.h"

using namespace ostrel;

namespace {

// Relative luminance and contrast ratio as WCAG defines them.
double luminance(Argb argb) {
    auto channel = [](unsigned value) {
        // Undoes the sRGB curve. Values up to 10 take the straight part (10 / 255 = 0.0392), and
        // from 11 on the power applies.
        const double c = value / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    // The weights add up to 1, so white gives 1 and black 0. The alpha byte is left out.
    return 0.2126 * channel((argb >> 16) & 0xFF) + 0.7152 * channel((argb >> 8) & 0xFF) +
           0.0722 * channel(argb & 0xFF);
}

double contrast(Argb a, Argb b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    // Brighter over darker, so the order of the arguments does not matter. Black and white give
    // 1.05 / 0.05 = 21, equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace

TEST(TerminalThemes, OrderAndReadablePalettes) {
    QStringList ids;
    for (const auto& [id, theme] : terminalThemes()) ids << id;
    EXPECT_EQ(ids, (QStringList{"default", "dracula", "solarized-dark", "gruvbox",
                                "solarized-light", "gruvbox-light", "ocean", "light"}));
    // Compares addresses: the default must be the entry in the list itself, not a copy.
    EXPECT_EQ(&defaultTerminalTheme(), findTerminalTheme(QStringLiteral("default")));
    EXPECT_EQ(findTerminalTheme(QStringLiteral("nope")), nullptr);

    for (const auto& [id, theme] : terminalThemes()) {
        const std::string name = id.toStdString();
        // Text is readable on its background, and the light themes are the light ones.
        EXPECT_GE(contrast(theme.foreground, theme.background), 4.0) << name;
        // Works both ways: a new light theme needs "light" in its id, and a dark one must not have
        // it.
        EXPECT_EQ(luminance(theme.background) > 0.5, id.contains(QStringLiteral("light"))) << name;
        // Cursor and selection show on the background; the selection lets the text through.
        EXPECT_GE(contrast(theme.cursor, theme.background), 2.0) << name;
        EXPECT_LT(theme.selection >> 24, 0xFFu) << name;
        EXPECT_GT(theme.selection >> 24, 0u) << name;
        for (Argb colour : theme.ansi) EXPECT_EQ(colour >> 24, 0xFFu) << name;
        // Bright white is drawn in the theme's white.
        EXPECT_EQ(theme.ansiColor(15), theme.ansi[7]) << name;
        // Stops before 15, the one index that is redirected.
        for (int i = 0; i < 15; ++i) EXPECT_EQ(theme.ansiColor(i), theme.ansi[i]) << name;
    }
    // Each theme is a palette of its own.
    const auto& themes = terminalThemes();
    // b starts after a, so each pair is compared once and no theme with itself.
    for (std::size_t a = 0; a < themes.size(); ++a)
        for (std::size_t b = a + 1; b < themes.size(); ++b) {
            const TerminalTheme& x = themes[a].second;
            const TerminalTheme& y = themes[b].second;
            // Two themes may share some of these colours; only a match in all three fails.
            EXPECT_FALSE(x.background == y.background && x.foreground == y.foreground &&
                         x.ansi == y.ansi)
                << themes[a].first.toStdString() << " / " << themes[b].first.toStdString();
        }
}

TEST(TerminalThemes, DisplayNames) {
    EXPECT_EQ(terminalThemeName(englishTexts(), QStringLiteral("default")),
              QStringLiteral("Default"));
    EXPECT_EQ(terminalThemeName(polishTexts(), QStringLiteral("light")), QStringLiteral("Jasny"));
    EXPECT_EQ(terminalThemeName(polishTexts(), QStringLiteral("solarized-dark")),
              QStringLiteral("Solarized Dark"));
    // An id without a name of its own is shown as it is.
    EXPECT_EQ(terminalThemeName(englishTexts(), QStringLiteral("my-theme")),
              QStringLiteral("my-theme"));
}
