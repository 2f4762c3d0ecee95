/*
 * Paints the update symbols as stroked pixmaps and shows them in a label that follows the theme.
 * The label stores a tone instead of a colour, so render() can look the colour up again after each
 * palette change.
 */
#include "ui/updates/update_icons.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include "ui/kit/icons.h"

namespace ostrel {

QPixmap updateIconPixmap(UpdateIcon icon, int size, const QColor& color, qreal devicePixelRatio) {
    return strokeIcon(size, color, devicePixelRatio, [icon](QPainter& painter) {
        if (icon == UpdateIcon::update) {
            painter.drawLine(QPointF(12, 3.5), QPointF(12, 14.5));
            painter.drawPolyline(QPolygonF({QPointF(7.5, 10), QPointF(12, 14.5), QPointF(16.5, 10)}));
            painter.drawPolyline(QPolygonF(
                {QPointF(4, 14.5), QPointF(4, 19), QPointF(20, 19), QPointF(20, 14.5)}));
            return;
        }
        // Three quarters of a circle with an arrow head at its open end.
        QPainterPath arc;
        // Angles run counter-clockwise from three o'clock, so the arc goes from 60° through 300°
        // and ends at (19, 12). Its start, on a circle of radius 7 around (12, 12), is about
        // (15.5, 5.9), the arrow head's middle point.
        arc.arcMoveTo(QRectF(5, 5, 14, 14), 60);
        arc.arcTo(QRectF(5, 5, 14, 14), 60, 300);
        painter.drawPath(arc);
        painter.drawPolyline(QPolygonF({QPointF(14.1, 2.2), QPointF(15.5, 5.9), QPointF(11.6, 6.6)}));
    });
}

UpdateIconLabel::UpdateIconLabel(UpdateIcon icon, int size, Tone tone, QWidget* parent)
    : QLabel(parent), icon_(icon), size_(size), tone_(tone) {
    setFixedSize(size, size);
    render();
}

void UpdateIconLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) render();
}

void UpdateIconLabel::render() {
    setPixmap(updateIconPixmap(icon_, size_, toneColor(tone_), devicePixelRatioF()));
}

}  // namespace ostrel
