#include "ui/theme/app_theme.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>

namespace ostrel {

namespace {

ColorScheme& schemeSlot() {
    static ColorScheme scheme = ColorScheme::fromSeed(QColor::fromRgba(kAccentColors[0]), false);
    return scheme;
}

QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

}  // namespace

QPalette paletteFor(const ColorScheme& s) {
    QPalette p;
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

    const QColor disabledText = withAlpha(s.onSurface, 0.38);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabledText);
    p.setColor(QPalette::Disabled, QPalette::Button, withAlpha(s.onSurface, 0.12));
    p.setColor(QPalette::Disabled, QPalette::Highlight, withAlpha(s.onSurface, 0.12));
    return p;
}

bool desktopPrefersDark() {
    // Taken once, before our own palette replaces the platform's.
    static const bool dark = [] {
        const QColor window = QApplication::style()
                                  ? QGuiApplication::palette().color(QPalette::Window)
                                  : QColor(Qt::white);
        return window.lightnessF() < 0.5;
    }();
    return dark;
}

bool useDarkTheme(ThemeMode mode) {
    switch (mode) {
        case ThemeMode::light: return false;
        case ThemeMode::dark: return true;
        case ThemeMode::system: return desktopPrefersDark();
    }
    return false;
}

void applyAppTheme(const AppSettings& settings) {
    desktopPrefersDark();  // read the platform's colours before they are replaced
    const bool dark = useDarkTheme(settings.values().themeMode);
    schemeSlot() = ColorScheme::fromSeed(QColor::fromRgba(settings.accentColor()), dark);
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    if (QApplication::style()->name() != QStringLiteral("fusion"))
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(paletteFor(schemeSlot()));
}

const ColorScheme& currentColorScheme() {
    return schemeSlot();
}

}  // namespace ostrel
