#include <gtest/gtest.h>

#include "core/terminal/terminal_themes.h"
#include "l10n/app_localizations.h"

using namespace ostrel;

TEST(TerminalThemes, TableOrderAndValues) {
    QStringList ids;
    for (const auto& [id, theme] : terminalThemes()) ids << id;
    EXPECT_EQ(ids, (QStringList{"default", "dracula", "solarized-dark", "gruvbox",
                                "solarized-light", "gruvbox-light", "ocean", "light"}));

    const TerminalTheme& dracula = *findTerminalTheme(QStringLiteral("dracula"));
    EXPECT_EQ(dracula.selection, 0x66F8F8F2u);
    EXPECT_EQ(dracula.cursor, 0xFFF8F8F2u);
    EXPECT_EQ(dracula.background, 0xFF282A36u);
    EXPECT_EQ(dracula.ansi[8], 0xFF6272A4u);

    const TerminalTheme& defaults = defaultTerminalTheme();
    EXPECT_EQ(defaults.cursor, 0xAAAEAFADu);
    EXPECT_EQ(defaults.selection, 0xAAAEAFADu);
    EXPECT_EQ(defaults.ansi[14], 0xFF29B8DBu);
    // Bright white is drawn in the theme's white.
    EXPECT_EQ(defaults.ansiColor(15), defaults.ansi[7]);
    EXPECT_EQ(findTerminalTheme(QStringLiteral("ocean"))->ansiColor(15), 0xFFC4D0D8u);
    EXPECT_EQ(findTerminalTheme(QStringLiteral("nope")), nullptr);
}

TEST(TerminalThemes, DisplayNames) {
    EXPECT_EQ(terminalThemeName(englishTexts(), QStringLiteral("default")),
              QStringLiteral("Default"));
    EXPECT_EQ(terminalThemeName(polishTexts(), QStringLiteral("light")), QStringLiteral("Jasny"));
    EXPECT_EQ(terminalThemeName(polishTexts(), QStringLiteral("solarized-dark")),
              QStringLiteral("Solarized Dark"));
    EXPECT_EQ(terminalThemeName(englishTexts(), QStringLiteral("my-theme")),
              QStringLiteral("my-theme"));
}
