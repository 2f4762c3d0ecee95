/*
 * Draws the sessions sheet's icons as stroked paths and wraps them in a label that follows the
 * theme. Each draw function uses coordinates within a 24 by 24 square, and sessionIconPixmap picks
 * one and hands it to the kit's strokeIcon with size, color and pixel ratio. The label renders
 * once when built and again when its palette or style changes.
 */
#include "ui/sessions/session_icons.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include "ui/kit/icons.h"

namespace ostrel {

namespace {

void drawHandover(QPainter& p) {
    p.drawLine(QPointF(12, 3), QPointF(12, 15));
    QPainterPath head;
    head.moveTo(7, 10.5);
    head.lineTo(12, 15.5);
    head.lineTo(17, 10.5);
    p.drawPath(head);
    p.drawLine(QPointF(5, 20), QPointF(19, 20));
}

void drawRestart(QPainter& p) {
    QPainterPath arc;
    // Moves to the start of the arc first, as arcTo would otherwise draw a line to it from the
    // path's origin.
    arc.arcMoveTo(QRectF(4, 4, 16, 16), 90);
    // Qt counts angles counterclockwise from three o'clock, so this runs from the top (90) round
    // to 390, which is 30. The gap of 60 degrees at the upper right is where the arrowhead at (12,
    // 4) points.
    arc.arcTo(QRectF(4, 4, 16, 16), 90, 300);
    p.drawPath(arc);
    QPainterPath head;
    head.moveTo(9, 1.5);
    head.lineTo(12, 4);
    head.lineTo(9, 6.8);
    p.drawPath(head);
}

void drawEye(QPainter& p) {
    QPainterPath lid;
    lid.moveTo(2, 12);
    // The curve reaches only halfway to its control point: from y 12 towards 1.5 it peaks at 6.75,
    // which clears the pupil's top at 9.
    lid.quadTo(12, 1.5, 22, 12);
    lid.quadTo(12, 22.5, 2, 12);
    p.drawPath(lid);
    p.drawEllipse(QPointF(12, 12), 3, 3);
}

void drawPeople(QPainter& p) {
    p.drawEllipse(QPointF(9, 8), 3.2, 3.2);
    QPainterPath body;
    body.moveTo(3, 20);
    body.cubicTo(3, 15, 6, 13.5, 9, 13.5);
    body.cubicTo(12, 13.5, 15, 15, 15, 20);
    p.drawPath(body);
    p.drawEllipse(QPointF(16.5, 7.5), 2.6, 2.6);
    // Only the right shoulder is drawn, so the second person seems to stand behind the first.
    QPainterPath second;
    second.moveTo(17.5, 12.5);
    second.cubicTo(19.8, 12.8, 21.5, 14.5, 21.5, 18.5);
    p.drawPath(second);
}

void drawBookmark(QPainter& p) {
    QPainterPath mark;
    mark.moveTo(6.5, 21);
    mark.lineTo(6.5, 5);
    mark.quadTo(6.5, 3, 8.5, 3);
    mark.lineTo(15.5, 3);
    mark.quadTo(17.5, 3, 17.5, 5);
    mark.lineTo(17.5, 21);
    mark.lineTo(12, 16.5);
    // Closes the left half of the notch, from (12, 16.5) back to (6.5, 21).
    mark.closeSubpath();
    p.drawPath(mark);
}

void drawCheck(QPainter& p) {
    QPainterPath tick;
    tick.moveTo(4.5, 12.5);
    tick.lineTo(9.5, 17.5);
    tick.lineTo(19.5, 6.5);
    p.drawPath(tick);
}

void drawRefresh(QPainter& p) {
    QPainterPath upper;
    upper.arcMoveTo(QRectF(4, 4, 16, 16), 160);
    // A negative sweep runs clockwise, from 160 to 30 degrees; the lower arc goes from 340 to 210,
    // leaving two gaps of 50 degrees for the arrowheads.
    upper.arcTo(QRectF(4, 4, 16, 16), 160, -130);
    p.drawPath(upper);
    QPainterPath lower;
    lower.arcMoveTo(QRectF(4, 4, 16, 16), 340);
    lower.arcTo(QRectF(4, 4, 16, 16), 340, -130);
    p.drawPath(lower);
    QPainterPath head1;
    head1.moveTo(15.5, 4);
    head1.lineTo(19.3, 7.6);
    head1.lineTo(20.5, 3.2);
    p.drawPath(head1);
    QPainterPath head2;
    // The first arrowhead turned half round the center (12, 12): each point is 24 minus its
    // partner, so (15.5, 4) becomes (8.5, 20). Change both together.
    head2.moveTo(8.5, 20);
    head2.lineTo(4.7, 16.4);
    head2.lineTo(3.5, 20.8);
    p.drawPath(head2);
}

}  // namespace

QPixmap sessionIconPixmap(SessionIcon kind, int size, const QColor& color, qreal devicePixelRatio) {
    return strokeIcon(size, color, devicePixelRatio, [kind](QPainter& painter) {
        switch (kind) {
            case SessionIcon::handover: drawHandover(painter); break;
            case SessionIcon::restart: drawRestart(painter); break;
            case SessionIcon::eye: drawEye(painter); break;
            case SessionIcon::people: drawPeople(painter); break;
            case SessionIcon::bookmark: drawBookmark(painter); break;
            case SessionIcon::check: drawCheck(painter); break;
            case SessionIcon::refresh: drawRefresh(painter); break;
        }
    });
}

SessionIconLabel::SessionIconLabel(SessionIcon kind, Tone tone, QWidget* parent)
    : QLabel(parent), kind_(kind), tone_(tone) {
    setFixedSize(24, 24);
    render();
}

void SessionIconLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // The color is baked into the pixmap, so a new theme shows only after drawing it again.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) render();
}

void SessionIconLabel::render() {
    setPixmap(sessionIconPixmap(kind_, 24, toneColor(tone_), devicePixelRatioF()));
}

}  // namespace ostrel
