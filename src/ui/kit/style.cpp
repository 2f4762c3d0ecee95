/*
 * Turns the current colour scheme into what widgets need: colours for tones, style-sheet
 * properties, derived fonts and a focus ring. Colours are read from the scheme at each call, so
 * callers must ask again after it changes.
 */
#include "ui/kit/style.h"

#include <QFontDatabase>
#include <QPainter>
#include <QStyle>
#include <QWidget>
#include <algorithm>

#include "ui/theme/app_theme.h"

namespace ostrel {

QColor toneColor(Tone tone) {
    const ColorScheme& s = currentColorScheme();
    switch (tone) {
        case Tone::onSurface: return s.onSurface;
        case Tone::onSurfaceVariant: return s.onSurfaceVariant;
        case Tone::primary: return s.primary;
        case Tone::error: return s.error;
        case Tone::onPrimaryContainer: return s.onPrimaryContainer;
        case Tone::onErrorContainer: return s.onErrorContainer;
        case Tone::success:
            // A dark surface gets the lighter green and a light surface the darker one, to keep
            // contrast.
            return s.surface.lightnessF() < 0.5 ? QColor(0x81, 0xC7, 0x84) : QColor(0x2E, 0x7D, 0x32);
    }
    return s.onSurface;
}

void setStyleProperty(QWidget* widget, const char* name, const QVariant& value) {
    // Polishing is costly, so an unchanged value stops here.
    if (widget->property(name) == value) return;
    widget->setProperty(name, value);
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

QFont monoFont(qreal pixels) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    // Converts at 96 pixels to 72 points: 16 pixels become 12 points.
    font.setPointSizeF(pixels * 72.0 / 96.0);
    return font;
}

QFont scaledFont(const QFont& base, qreal factor, QFont::Weight weight) {
    QFont font = base;
    // Qt reports a point size of -1 for a font set in pixels; then the pixel size is scaled and
    // rounded, so 13 by 0.9 gives 12.
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * factor);
    else
        font.setPixelSize(qRound(font.pixelSize() * factor));
    font.setWeight(weight);
    return font;
}

bool showsFocusRing(const QWidget* widget) {
    return widget->hasFocus() && widget->window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

void paintFocusRing(QPainter& painter, const QRectF& shape, qreal radius, const QColor& color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color.isValid() ? color : currentColorScheme().primary, 2));
    painter.setBrush(Qt::NoBrush);
    const QRectF ring = shape.adjusted(1, 1, -1, -1);  // the pen's middle, so it stays inside
    // The path lies 1 inside the shape, so its radius shrinks by 1 to stay parallel, but not below
    // 0.
    painter.drawRoundedRect(ring, std::max<qreal>(0, radius - 1), std::max<qreal>(0, radius - 1));
    painter.restore();
}

}  // namespace ostrel
