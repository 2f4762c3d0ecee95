/*
 * Builds the application's look from one colour scheme: a style sheet, made by filling named
 * colours into a template, and a QPalette for everything the sheet doesn't cover. applyAppTheme
 * drives it: it picks light or dark, stores a scheme generated from the accent colour in a single
 * static slot, and hands the palette and sheet made from that slot to QApplication. Other code
 * reads the same slot through currentColorScheme, so hand-painted widgets match the styled ones.
 * The desktop's own preference has to be read before the first palette is installed, because it is
 * derived from the palette in effect at that moment.
 */
#include "ui/theme/app_theme.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>

namespace ostrel {

namespace {

// The one scheme shared by applyAppTheme, which overwrites it, and currentColorScheme, which
// exposes it. It starts as the light scheme of the first accent colour, so a reader that comes
// before applyAppTheme still gets usable colours.
ColorScheme& schemeSlot() {
    static ColorScheme scheme = ColorScheme::fromSeed(QColor::fromRgba(kAccentColors[0]), false);
    return scheme;
}

// Takes the colour by value, so the scheme's own entry keeps its opacity. `alpha` runs from 0
// (invisible) to 1 (opaque).
QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

// Formats a colour for a style sheet. Alpha is written on the same 0 to 255 scale as the channels,
// which Qt style sheets accept, so an opaque red becomes "rgba(255, 0, 0, 255)".
QString css(const QColor& color) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alpha());
}

// `over` laid over `base` with the given opacity: the hover and press states of buttons.
QColor blend(const QColor& base, const QColor& over, double opacity) {
    // Adding 0.5 before the cast rounds to the nearest integer, as the values are never negative.
    // With a = 255, b = 0 and opacity 0.08 the sum is 255 - 20.4 + 0.5 = 235.1, so the channel
    // becomes 235. The alpha of both inputs is ignored and the result is opaque.
    auto mix = [opacity](int a, int b) { return static_cast<int>(a + (b - a) * opacity + 0.5); };
    return QColor(mix(base.red(), over.red()), mix(base.green(), over.green()),
                  mix(base.blue(), over.blue()));
}

}  // namespace

// Fills the "@name" placeholders of the template from the table below it; a placeholder without an
// entry there would stay in the sheet as plain text. Some sizes depend on each other. Focused
// fields go from a 1px to a 2px border and lose 1px of padding (1 + 7 = 2 + 6), so the text
// doesn't shift. Segments are 38px high plus two 1px borders, which matches the 40px of a filled
// button. Middle and last segments drop their left border, so neighbours share a single line.
QString appStyleSheet(const ColorScheme& s) {
    // Only widgets that opt in through a "kind" or "role" property are styled here; the
    // rest keep the Fusion look with our palette.
    QString sheet = QStringLiteral(R"(
QPushButton[kind], QToolButton[kind="icon"] { outline: none; }
QPushButton[kind="filled"] {
    background: @primary; color: @onPrimary; border: none; border-radius: 20px;
    padding: 0 24px; min-height: 40px; font-weight: 600;
}
QPushButton[kind="filled"]:hover { background: @primaryHover; }
QPushButton[kind="filled"]:pressed { background: @primaryPressed; }
QPushButton[kind="filled"]:disabled { background: @disabledContainer; color: @disabledText; }
QPushButton[kind="tonal"] {
    background: @secondaryContainer; color: @onSecondaryContainer; border: none;
    border-radius: 20px; padding: 0 24px; min-height: 40px; font-weight: 600;
}
QPushButton[kind="tonal"]:hover { background: @secondaryContainerHover; }
QPushButton[kind="outlined"] {
    background: transparent; color: @primary; border: 1px solid @outline; border-radius: 20px;
    padding: 0 24px; min-height: 40px; font-weight: 600;
}
QPushButton[kind="outlined"]:hover { background: @primaryWash; }
QPushButton[kind="outlined"]:pressed { background: @primaryWashStrong; }
QPushButton[kind="outlined"]:disabled { color: @disabledText; border-color: @disabledContainer; }
QPushButton[kind="text"] {
    background: transparent; color: @primary; border: none; border-radius: 20px;
    padding: 0 12px; min-height: 40px; font-weight: 600;
}
QPushButton[kind="text"]:hover { background: @primaryWash; }
QPushButton[kind="text"]:pressed { background: @primaryWashStrong; }
QPushButton[kind="text"]:disabled { color: @disabledText; }
QPushButton[kind="fab"] {
    background: @primaryContainer; color: @onPrimaryContainer; border: none;
    border-radius: 16px; padding: 0 20px 0 16px; min-height: 56px; font-weight: 600;
}
QPushButton[kind="fab"]:hover { background: @primaryContainerHover; }
QPushButton[kind="segment"] {
    background: transparent; color: @onSurface; border: 1px solid @outline;
    border-radius: 0; padding: 0 16px; min-height: 38px; font-weight: 600;
}
QPushButton[kind="segment"][position="first"] {
    border-top-left-radius: 20px; border-bottom-left-radius: 20px;
}
QPushButton[kind="segment"][position="last"] {
    border-top-right-radius: 20px; border-bottom-right-radius: 20px;
}
QPushButton[kind="segment"][position="middle"], QPushButton[kind="segment"][position="last"] {
    border-left: none;
}
QPushButton[kind="segment"]:hover { background: @onSurfaceWash; }
QPushButton[kind="segment"]:checked {
    background: @secondaryContainer; color: @onSecondaryContainer;
}
QToolButton[kind="icon"] {
    background: transparent; border: none; border-radius: 20px; padding: 8px;
}
QToolButton[kind="icon"]:hover { background: @onSurfaceWash; }
QToolButton[kind="icon"]:pressed { background: @onSurfaceWashStrong; }
QLineEdit[kind="field"] {
    background: transparent; color: @onSurface; border: 1px solid @outline;
    border-radius: 4px; padding: 7px 11px; selection-background-color: @primary;
    selection-color: @onPrimary;
}
QLineEdit[kind="field"]:focus { border: 2px solid @primary; padding: 6px 10px; }
QLineEdit[kind="field"][error="true"] { border: 1px solid @error; }
QLineEdit[kind="field"][error="true"]:focus { border: 2px solid @error; padding: 6px 10px; }
QLabel[role="secondary"] { color: @onSurfaceVariant; }
QLabel[role="error"] { color: @error; }
QLabel[role="primary"] { color: @primary; }
QLabel[role="badge"] {
    background: @primary; color: @onPrimary; border-radius: 14px; font-weight: 600;
}
QFrame[kind="card"] { background: @surfaceContainerHighest; border-radius: 12px; }
QFrame[kind="warning"] { background: @errorContainer; border-radius: 12px; }
QFrame[kind="warning"] QLabel { color: @onErrorContainer; }
QFrame[kind="notice"] { background: @errorContainer; border-radius: 12px; }
QFrame[kind="notice"] QLabel { color: @onErrorContainer; }
QFrame[kind="sheet"] {
    background: @surfaceContainerLow; border-top-left-radius: 28px;
    border-top-right-radius: 28px;
}
QFrame[kind="snack"] { background: @inverseSurface; border-radius: 4px; }
QFrame[kind="snack"] QLabel { color: @inverseOnSurface; }
QDialog[kind="modal"] { background: @surfaceContainerHigh; }
QFrame[kind="tabStrip"] { background: @surfaceContainer; }
QFrame[kind="tabChip"] {
    background: transparent; border-top-left-radius: 8px; border-top-right-radius: 8px;
}
QFrame[kind="tabChip"][current="true"] { background: @surface; }
QFrame[kind="tabStrip"] QToolButton {
    background: transparent; color: @onSurfaceVariant; border: none; border-radius: 14px;
    padding: 4px 8px;
}
QFrame[kind="tabStrip"] QToolButton:hover { background: @onSurfaceWash; }
QFrame[kind="tabStrip"] QToolButton:pressed { background: @onSurfaceWashStrong; }
QFrame[kind="banner"] { background: @secondaryContainer; }
QFrame[kind="banner"] QLabel { color: @onSecondaryContainer; }
QFrame[kind="selectionBar"] { background: @surfaceContainerHigh; }
QScrollArea[kind="plain"] { background: transparent; border: none; }
QScrollArea[kind="plain"] > QWidget#qt_scrollarea_viewport,
QScrollArea[kind="plain"] > QWidget#qt_scrollarea_viewport > QWidget {
    background: transparent;
}
QComboBox[kind="field"] {
    background: transparent; color: @onSurface; border: 1px solid @outline;
    border-radius: 4px; padding: 7px 11px; min-height: 18px;
    selection-background-color: @primary; selection-color: @onPrimary;
}
QComboBox[kind="field"]::drop-down {
    subcontrol-origin: padding; subcontrol-position: center right; width: 28px; border: none;
}
QComboBox[kind="field"]:focus { border: 2px solid @primary; padding: 6px 10px; }
QComboBox[kind="field"][error="true"] { border: 1px solid @error; }
QComboBox[kind="field"][error="true"]:focus { border: 2px solid @error; padding: 6px 10px; }
QComboBox[kind="field"] QAbstractItemView {
    background: @surfaceContainer; color: @onSurface; border: 1px solid @outlineVariant;
    selection-background-color: @secondaryContainer; selection-color: @onSecondaryContainer;
    outline: none;
}
QScrollBar:vertical { background: transparent; width: 12px; margin: 0; border: none; }
QScrollBar:horizontal { background: transparent; height: 12px; margin: 0; border: none; }
QScrollBar::handle:vertical { background: @scrollHandle; min-height: 32px; border-radius: 3px; margin: 2px 3px; }
QScrollBar::handle:horizontal { background: @scrollHandle; min-width: 32px; border-radius: 3px; margin: 3px 2px; }
QScrollBar::handle:hover { background: @scrollHover; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: none; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }
)");
    // Hover states mix in 8% of the content colour and pressed states 12%. Buttons with a fill get
    // an opaque blend, while the "Wash" entries are translucent because they lie on widgets whose
    // background is transparent. The order matters: if "@primary" came before "@primaryContainer",
    // the latter would turn into a colour followed by the stray word "Container". A new name has
    // to go above any entry that is a prefix of it.
    const std::pair<const char*, QColor> colors[] = {
        // Longer names first, so that no name replaces the start of another.
        {"@primaryContainerHover", blend(s.primaryContainer, s.onPrimaryContainer, 0.08)},
        {"@primaryContainer", s.primaryContainer},
        {"@primaryHover", blend(s.primary, s.onPrimary, 0.08)},
        {"@primaryPressed", blend(s.primary, s.onPrimary, 0.12)},
        {"@primaryWashStrong", withAlpha(s.primary, 0.12)},
        {"@primaryWash", withAlpha(s.primary, 0.08)},
        {"@primary", s.primary},
        {"@onPrimaryContainer", s.onPrimaryContainer},
        {"@onPrimary", s.onPrimary},
        {"@secondaryContainerHover", blend(s.secondaryContainer, s.onSecondaryContainer, 0.08)},
        {"@secondaryContainer", s.secondaryContainer},
        {"@onSecondaryContainer", s.onSecondaryContainer},
        {"@disabledContainer", withAlpha(s.onSurface, 0.12)},
        {"@disabledText", withAlpha(s.onSurface, 0.38)},
        {"@onSurfaceWashStrong", withAlpha(s.onSurface, 0.12)},
        {"@onSurfaceWash", withAlpha(s.onSurface, 0.08)},
        {"@onSurfaceVariant", s.onSurfaceVariant},
        {"@onSurface", s.onSurface},
        {"@outlineVariant", s.outlineVariant},
        {"@outline", s.outline},
        {"@onErrorContainer", s.onErrorContainer},
        {"@errorContainer", s.errorContainer},
        {"@error", s.error},
        {"@scrollHandle", withAlpha(s.onSurfaceVariant, 0.45)},
        {"@scrollHover", withAlpha(s.onSurfaceVariant, 0.7)},
        {"@surfaceContainerHighest", s.surfaceContainerHighest},
        {"@surfaceContainerHigh", s.surfaceContainerHigh},
        {"@surfaceContainerLow", s.surfaceContainerLow},
        {"@surfaceContainer", s.surfaceContainer},
        {"@surface", s.surface},
        {"@inverseOnSurface", s.inverseOnSurface},
        {"@inverseSurface", s.inverseSurface},
    };
    // Replaces every occurrence of one name before going on to the next, in table order. The
    // inserted "rgba(...)" text contains no "@", so a later pass can't alter what an earlier one
    // wrote.
    for (const auto& [name, color] : colors) sheet.replace(QLatin1String(name), css(color));
    return sheet;
}

// Maps the scheme to Qt's palette roles, which colour the widgets that have no rule in the style
// sheet. Surfaces and the text on them are set in pairs (Window with WindowText, Highlight with
// HighlightedText), so a change to one side needs a look at the other to keep the text readable.
QPalette paletteFor(const ColorScheme& s) {
    QPalette p;
    // setColor without a colour group writes the active, inactive and disabled groups alike. The
    // disabled overrides further down therefore have to come after these calls, or they would be
    // overwritten.
    auto set = [&p](QPalette::ColorRole role, const QColor& color) { p.setColor(role, color); };
    set(QPalette::Window, s.surface);
    set(QPalette::WindowText, s.onSurface);
    set(QPalette::Base, s.surfaceContainerLow);
    set(QPalette::AlternateBase, s.surfaceContainer);
    set(QPalette::ToolTipBase, s.inverseSurface);
    set(QPalette::ToolTipText, s.inverseOnSurface);
    set(QPalette::PlaceholderText, s.onSurfaceVariant);
    set(QPalette::Text, s.onSurface);
    set(QPalette::Button, s.surfaceContainerHigh);
    set(QPalette::ButtonText, s.onSurface);
    set(QPalette::BrightText, s.onPrimary);
    set(QPalette::Light, s.surfaceContainerLowest);
    set(QPalette::Midlight, s.surfaceContainerHighest);
    set(QPalette::Mid, s.outline);
    set(QPalette::Dark, s.outlineVariant);
    set(QPalette::Shadow, s.shadow);
    set(QPalette::Highlight, s.primary);
    set(QPalette::HighlightedText, s.onPrimary);
    set(QPalette::Link, s.primary);
    set(QPalette::LinkVisited, s.tertiary);

    // The same 38% and 12% opacities as "@disabledText" and "@disabledContainer" in the style
    // sheet, so disabled widgets look alike whether the sheet or the palette colours them.
    const QColor disabledText = withAlpha(s.onSurface, 0.38);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabledText);
    // Being translucent, this lets the surface behind a disabled button show through, where the
    // enabled Button colour is opaque.
    p.setColor(QPalette::Disabled, QPalette::Button, withAlpha(s.onSurface, 0.12));
    p.setColor(QPalette::Disabled, QPalette::Highlight, withAlpha(s.onSurface, 0.12));
    return p;
}

// The answer is computed on the first call and kept for the rest of the run, so a later change of
// the desktop's colours isn't noticed. If the first call came after applyAppTheme had set its
// palette, this would report the app's own theme instead of the desktop's.
bool desktopPrefersDark() {
    // Taken once, before our own palette replaces the platform's.
    static const bool dark = [] {
        // Without a style the window colour counts as white, which gives the answer "not dark".
        const QColor window = QApplication::style()
                                  ? QGuiApplication::palette().color(QPalette::Window)
                                  : QColor(Qt::white);
        // lightnessF is the HSL lightness, from 0 for black to 1 for white. A window of rgb(32,
        // 32, 32) has about 0.125 and counts as dark; exactly 0.5 counts as light.
        return window.lightnessF() < 0.5;
    }();
    return dark;
}

// Only the system mode consults the desktop; the two fixed modes never trigger the one-time
// reading in desktopPrefersDark.
bool useDarkTheme(ThemeMode mode) {
    switch (mode) {
        case ThemeMode::light: return false;
        case ThemeMode::dark: return true;
        case ThemeMode::system: return desktopPrefersDark();
    }
    // Reached only for a value that matches none of the cases above; it is treated as light.
    return false;
}

// Can be called again whenever the theme mode or accent changes: each call rebuilds the scheme
// from the settings and replaces the palette and the sheet as a whole.
void applyAppTheme(const AppSettings& settings) {
    // Needed even when the mode is light or dark and the result goes unused. Otherwise an app
    // started in dark mode and later switched to system would take its first reading from its own
    // dark palette.
    desktopPrefersDark();  // read the platform's colours before they are replaced
    const bool dark = useDarkTheme(settings.values().themeMode);
    // Stored before the palette is set, because setPalette makes widgets receive PaletteChange,
    // and handlers such as TerminalThemeLabel's repaint from currentColorScheme. With the order
    // reversed they could draw with the old colours.
    schemeSlot() = ColorScheme::fromSeed(QColor::fromRgba(settings.accentColor()), dark);
    // Style, palette and sheet belong to QApplication. With no application object, or one that
    // isn't a QApplication, the call ends here, but the new scheme is already in the slot for
    // currentColorScheme.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    // The style name is compared in lower case, while the factory is asked for "Fusion".
    // QApplication takes ownership of the style it is given, so nothing has to be deleted here.
    if (QApplication::style()->name() != QStringLiteral("fusion"))
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // Palette and sheet are both made from the slot just written, so they can't disagree about the
    // scheme.
    QApplication::setPalette(paletteFor(schemeSlot()));
    qApp->setStyleSheet(appStyleSheet(schemeSlot()));
}

// The reference stays valid for the whole run, but the colours behind it change with the next
// applyAppTheme. A caller that needs the old values afterwards has to copy them.
const ColorScheme& currentColorScheme() {
    return schemeSlot();
}

}  // namespace ostrel
