/*
 * Paints the link icons as strokes and shows them in a label. linkIconPixmap() chooses the drawing
 * function and lets strokeIcon() supply the painter. LinkIconLabel remembers icon, size and tone,
 * so render() can make the pixmap again after setIcon() or a palette change.
 */
#include "ui/link/link_icons.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include "ui/kit/icons.h"

namespace ostrel {

namespace {

// The 6-unit squares start at 3.5 or 14.5, so the drawing spans 3.5 to 20.5 and has equal margins
// in the 24-unit grid. The short strokes fill the fourth corner.
void drawQrCode(QPainter& p) {
    for (const QPointF corner : {QPointF(3.5, 3.5), QPointF(14.5, 3.5), QPointF(3.5, 14.5)}) {
        p.drawRoundedRect(QRectF(corner, QSizeF(6, 6)), 1, 1);
    }
    p.drawLine(QPointF(14.5, 14.5), QPointF(14.5, 16));
    p.drawLine(QPointF(18, 14.5), QPointF(20.5, 14.5));
    p.drawLine(QPointF(17.5, 18), QPointF(17.5, 20.5));
    p.drawLine(QPointF(20.5, 18), QPointF(20.5, 20.5));
    p.drawLine(QPointF(14.5, 20.5), QPointF(14.5, 19.5));
}

// The body runs from 6.5 to 6.5 + 11 = 17.5, so its middle is x = 12; both inner lines are centred
// on that too.
void drawPhone(QPainter& p) {
    p.drawRoundedRect(QRectF(6.5, 2.5, 11, 19), 2.5, 2.5);
    p.drawLine(QPointF(10.5, 5.5), QPointF(13.5, 5.5));
    p.drawLine(QPointF(11, 18.5), QPointF(13, 18.5));
}

// The wings mirror each other about the diagonal x + y = 24: (3, 10.5) answers to (13.5, 21). The
// last line is the fold along that diagonal, from nose to notch.
void drawSend(QPainter& p) {
    QPainterPath plane;
    plane.moveTo(21, 3);
    plane.lineTo(3, 10.5);
    plane.lineTo(10.5, 13.5);
    plane.lineTo(13.5, 21);
    plane.closeSubpath();
    p.drawPath(plane);
    p.drawLine(QPointF(21, 3), QPointF(10.5, 13.5));
}

// Each corner has arms of 5 units, such as 3 to 8, drawn as one polyline so that the arms join.
void drawScan(QPainter& p) {
    p.drawPolyline(QPolygonF({QPointF(3, 8), QPointF(3, 3), QPointF(8, 3)}));
    p.drawPolyline(QPolygonF({QPointF(16, 3), QPointF(21, 3), QPointF(21, 8)}));
    p.drawPolyline(QPolygonF({QPointF(21, 16), QPointF(21, 21), QPointF(16, 21)}));
    p.drawPolyline(QPolygonF({QPointF(8, 21), QPointF(3, 21), QPointF(3, 16)}));
    p.drawLine(QPointF(6.5, 12), QPointF(17.5, 12));
}

void drawCheck(QPainter& p) {
    p.drawEllipse(QPointF(12, 12), 9.5, 9.5);
    p.drawPolyline(QPolygonF({QPointF(7.5, 12.5), QPointF(10.5, 15.5), QPointF(16.5, 9)}));
}

void drawFailed(QPainter& p) {
    p.drawEllipse(QPointF(12, 12), 9.5, 9.5);
    p.drawLine(QPointF(12, 7), QPointF(12, 13));
    // A point is drawn with the pen, so the dot is as thick as the strokes.
    p.drawPoint(QPointF(12, 16.8));
}

}  // namespace

QPixmap linkIconPixmap(LinkIcon icon, int size, const QColor& color, qreal devicePixelRatio) {
    return strokeIcon(size, color, devicePixelRatio, [icon](QPainter& painter) {
        switch (icon) {
            case LinkIcon::qrCode: drawQrCode(painter); break;
            case LinkIcon::phone: drawPhone(painter); break;
            case LinkIcon::send: drawSend(painter); break;
            case LinkIcon::scan: drawScan(painter); break;
            case LinkIcon::check: drawCheck(painter); break;
            case LinkIcon::failed: drawFailed(painter); break;
        }
    });
}

LinkIconLabel::LinkIconLabel(LinkIcon icon, int size, Tone tone, QWidget* parent)
    : QLabel(parent), icon_(icon), size_(size), tone_(tone) {
    setFixedSize(size, size);
    render();
}

void LinkIconLabel::setIcon(LinkIcon icon, Tone tone) {
    icon_ = icon;
    tone_ = tone;
    render();
}

void LinkIconLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // The colour is fixed in the pixmap, so a new palette needs a new pixmap; render() asks
    // toneColor() again.
    if (event->type() == QEvent::PaletteChange) render();
}

void LinkIconLabel::render() {
    setPixmap(linkIconPixmap(icon_, size_, toneColor(tone_), devicePixelRatioF()));
}

}  // namespace ostrel
