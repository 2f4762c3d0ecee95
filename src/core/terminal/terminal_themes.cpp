/*
 * Builds the palettes once, on the first call to terminalThemes(), and hands out references and
 * pointers into that one static list. Ids tie everything together: findTerminalTheme scans the
 * list for one, and terminalThemeName maps it to a label from a separate table or from the
 * translations. A new theme therefore needs an entry in both places, or its bare id is shown.
 */
#include "core/terminal/terminal_themes.h"

#include "l10n/app_localizations.h"

namespace ostrel {

namespace {

// The top byte of `rgb` must be zero: 0x282A36 becomes 0xFF282A36.
constexpr Argb opaque(std::uint32_t rgb) {
    return 0xFF000000u | rgb;
}

// Cursor and foreground as given, selection = cursor with alpha 0x66.
TerminalTheme makeTheme(std::uint32_t background, std::array<std::uint32_t, 16> ansi,
                        std::uint32_t cursor, std::uint32_t foreground) {
    TerminalTheme theme{};
    theme.cursor = opaque(cursor);
    // Built from the raw `cursor`, not from theme.cursor, whose alpha is already 0xFF and would
    // stay so under an OR. 0x2EC4B6 becomes 0x662EC4B6, about 40 % opaque.
    theme.selection = 0x66000000u | cursor;
    theme.foreground = opaque(foreground);
    theme.background = opaque(background);
    for (std::size_t i = 0; i < ansi.size(); ++i) theme.ansi[i] = opaque(ansi[i]);
    return theme;
}

// "default" must stay first, because defaultTerminalTheme() takes the front entry.
std::vector<std::pair<QString, TerminalTheme>> buildThemes() {
    // Filled in by hand because makeTheme would force the cursor opaque and give the selection
    // another alpha; here both use 0xAA, about two thirds.
    TerminalTheme defaults{};
    defaults.cursor = 0xAAAEAFAD;
    defaults.selection = 0xAAAEAFAD;
    defaults.foreground = 0xFFCCCCCC;
    defaults.background = 0xFF1E1E1E;
    // Only colours 0–14 are defined; 15 is drawn in colour 7 anyway.
    defaults.ansi = {0xFF000000, 0xFFCD3131, 0xFF0DBC79, 0xFFE5E510, 0xFF2472C8, 0xFFBC3FBC,
                     0xFF11A8CD, 0xFFE5E5E5, 0xFF666666, 0xFFF14C4C, 0xFF23D18B, 0xFFF5F543,
                     0xFF3B8EEA, 0xFFD670D6, 0xFF29B8DB, 0xFFE5E5E5};

    // The arguments are background, ANSI colours, cursor, foreground. The last two have the same
    // type, so swapping them still compiles. An ANSI list shorter than 16 compiles too and ends in
    // opaque black.
    return {
        {QStringLiteral("default"), defaults},
        {QStringLiteral("dracula"),
         makeTheme(0x282A36,
                   {0x21222C, 0xFF5555, 0x50FA7B, 0xF1FA8C, 0xBD93F9, 0xFF79C6, 0x8BE9FD, 0xF8F8F2,
                    0x6272A4, 0xFF6E6E, 0x69FF94, 0xFFFFA5, 0xD6ACFF, 0xFF92DF, 0xA4FFFF, 0xFFFFFF},
                   0xF8F8F2, 0xF8F8F2)},
        {QStringLiteral("solarized-dark"),
         makeTheme(0x002B36,
                   {0x073642, 0xDC322F, 0x859900, 0xB58900, 0x268BD2, 0xD33682, 0x2AA198, 0xEEE8D5,
                    0x002B36, 0xCB4B16, 0x586E75, 0x657B83, 0x839496, 0x6C71C4, 0x93A1A1, 0xFDF6E3},
                   0x93A1A1, 0x839496)},
        {QStringLiteral("gruvbox"),
         makeTheme(0x282828,
                   {0x282828, 0xCC241D, 0x98971A, 0xD79921, 0x458588, 0xB16286, 0x689D6A, 0xA89984,
                    0x928374, 0xFB4934, 0xB8BB26, 0xFABD2F, 0x83A598, 0xD3869B, 0x8EC07C, 0xEBDBB2},
                   0xEBDBB2, 0xEBDBB2)},
        {QStringLiteral("solarized-light"),
         makeTheme(0xFDF6E3,
                   {0x073642, 0xDC322F, 0x859900, 0xB58900, 0x268BD2, 0xD33682, 0x2AA198, 0xEEE8D5,
                    0x657B83, 0xCB4B16, 0x93A1A1, 0x839496, 0x586E75, 0x6C71C4, 0x073642, 0x002B36},
                   0x586E75, 0x586E75)},
        {QStringLiteral("gruvbox-light"),
         makeTheme(0xFBF1C7,
                   {0xFBF1C7, 0xCC241D, 0x98971A, 0xD79921, 0x458588, 0xB16286, 0x689D6A, 0x7C6F64,
                    0x928374, 0x9D0006, 0x79740E, 0xB57614, 0x076678, 0x8F3F71, 0x427B58, 0x3C3836},
                   0x3C3836, 0x3C3836)},
        {QStringLiteral("ocean"),
         makeTheme(0x14212B,
                   {0x1E2F3B, 0xE86A6A, 0x7FC97F, 0xE8C46A, 0x5FA8E8, 0xC08AE0, 0x2EC4B6, 0xC4D0D8,
                    0x4A6272, 0xFF8A8A, 0x9EE09E, 0xFFDB8A, 0x86C2FF, 0xD9A8F5, 0x6FE3D6, 0xF2F6F9},
                   0x2EC4B6, 0xD3DEE6)},
        {QStringLiteral("light"),
         makeTheme(0xFAFAFA,
                   {0x383A42, 0xE45649, 0x50A14F, 0xC18401, 0x0184BC, 0xA626A4, 0x0997B3, 0xFAFAFA,
                    0x4F525E, 0xE06C75, 0x98C379, 0xE5C07B, 0x61AFEF, 0xC678DD, 0x56B6C2, 0xFFFFFF},
                   0x526FFF, 0x383A42)},
    };
}

}  // namespace

const std::vector<std::pair<QString, TerminalTheme>>& terminalThemes() {
    // The list is never changed after this, which keeps pointers from findTerminalTheme valid.
    static const auto themes = buildThemes();
    return themes;
}

// The match is exact, including case. The loop binds by reference, so the address returned is that
// of the list's own entry; binding by value would return a dangling pointer.
const TerminalTheme* findTerminalTheme(const QString& id) {
    for (const auto& [themeId, theme] : terminalThemes())
        if (themeId == id) return &theme;
    return nullptr;
}

const TerminalTheme& defaultTerminalTheme() {
    return terminalThemes().front().second;
}

QString terminalThemeName(const AppLocalizations& l10n, const QString& id) {
    static const std::vector<std::pair<QString, QString>> names = {
        {QStringLiteral("dracula"), QStringLiteral("Dracula")},
        {QStringLiteral("solarized-dark"), QStringLiteral("Solarized Dark")},
        {QStringLiteral("gruvbox"), QStringLiteral("Gruvbox")},
        {QStringLiteral("solarized-light"), QStringLiteral("Solarized Light")},
        {QStringLiteral("gruvbox-light"), QStringLiteral("Gruvbox Light")},
        {QStringLiteral("ocean"), QStringLiteral("Ocean")},
    };
    // These two are asked for on each call and kept out of the static table, which would freeze
    // them in the language of the first call.
    if (id == QStringLiteral("default")) return l10n.themeDefault();
    if (id == QStringLiteral("light")) return l10n.themeLight();
    for (const auto& [themeId, name] : names)
        if (themeId == id) return name;
    return id;
}

}  // namespace ostrel
