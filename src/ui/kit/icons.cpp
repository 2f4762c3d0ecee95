/*
 * Draws icons from vector strokes on a 24-unit grid. `iconPixmap` picks the drawing function for a
 * kind and hands it to `strokeIcon`, which prepares the pixmap, scale and pen. The drawing
 * functions therefore work in grid units and rely on the pen they are given. `appIcon` repeats
 * this for several sizes and pixel ratios to build a QIcon. The colour is fixed into the pixmaps,
 * so a palette change requires drawing them again.
 */
#include "ui/kit/icons.h"

#include <QPainter>
#include <QPainterPath>

namespace ostrel {

namespace {

// A window frame with a ">" prompt and an input line, whose ends sit level with the lower end of
// the prompt at y = 15.
void drawTerminal(QPainter& p) {
    p.drawRoundedRect(QRectF(2.5, 4, 19, 16), 2.5, 2.5);
    QPainterPath prompt;
    prompt.moveTo(6.5, 9);
    prompt.lineTo(9.5, 12);
    prompt.lineTo(6.5, 15);
    p.drawPath(prompt);
    p.drawLine(QPointF(11.5, 15), QPointF(16.5, 15));
}

void drawInfinity(QPainter& p) {
    // Two loops that cross in the middle.
    QPainterPath path;
    // The path starts, crosses and ends at (12, 12). The control points (14.5, 15.8) and (9.5,
    // 8.2) lie on one straight line through that centre, so the right loop runs into the left one
    // without a kink.
    path.moveTo(12, 12);
    path.cubicTo(14.5, 8.2, 16.5, 7.5, 18, 7.5);
    path.cubicTo(20.6, 7.5, 22, 9.6, 22, 12);
    path.cubicTo(22, 14.4, 20.6, 16.5, 18, 16.5);
    path.cubicTo(16.5, 16.5, 14.5, 15.8, 12, 12);
    path.cubicTo(9.5, 8.2, 7.5, 7.5, 6, 7.5);
    path.cubicTo(3.4, 7.5, 2, 9.6, 2, 12);
    path.cubicTo(2, 14.4, 3.4, 16.5, 6, 16.5);
    path.cubicTo(7.5, 16.5, 9.5, 15.8, 12, 12);
    p.drawPath(path);
}

// The ring has radius 4 around x = 7.5, so its right edge at 11.5 is where the shaft begins. Two
// teeth of unequal length hang from the shaft.
void drawKey(QPainter& p) {
    p.drawEllipse(QPointF(7.5, 12), 4, 4);
    p.drawLine(QPointF(11.5, 12), QPointF(21, 12));
    p.drawLine(QPointF(18, 12), QPointF(18, 15.5));
    p.drawLine(QPointF(21, 12), QPointF(21, 15));
}

void drawCopy(QPainter& p) {
    p.drawRoundedRect(QRectF(8.5, 8.5, 12, 12.5), 2, 2);
    // The sheet behind is an open path that stops short of the front sheet. Nothing is filled, so
    // a full outline would show through the front one.
    QPainterPath back;
    back.moveTo(5.5, 15.5);
    back.quadTo(3.5, 15.5, 3.5, 13.5);
    back.lineTo(3.5, 5);
    back.quadTo(3.5, 3, 5.5, 3);
    back.lineTo(13.5, 3);
    back.quadTo(15.5, 3, 15.5, 5);
    p.drawPath(back);
}

// The rim at y = 6.5 closes both the handle above and the can below, which is why those two paths
// are left open. The sides taper by one unit, and the two ribs lean inwards with them.
void drawTrash(QPainter& p) {
    p.drawLine(QPointF(4, 6.5), QPointF(20, 6.5));
    QPainterPath lid;
    lid.moveTo(9, 6.5);
    lid.lineTo(9.5, 4);
    lid.lineTo(14.5, 4);
    lid.lineTo(15, 6.5);
    p.drawPath(lid);
    QPainterPath can;
    can.moveTo(6, 6.5);
    can.lineTo(7, 20);
    can.lineTo(17, 20);
    can.lineTo(18, 6.5);
    p.drawPath(can);
    p.drawLine(QPointF(10, 10.5), QPointF(10.3, 16.5));
    p.drawLine(QPointF(14, 10.5), QPointF(13.7, 16.5));
}

// Only the ring and the hook of the question mark; `iconPixmap` adds the dot below with a wider
// pen.
void drawHelp(QPainter& p) {
    p.drawEllipse(QPointF(12, 12), 9.5, 9.5);
    QPainterPath mark;
    mark.moveTo(9.2, 9.5);
    mark.cubicTo(9.2, 7.6, 10.6, 6.8, 12, 6.8);
    mark.cubicTo(13.6, 6.8, 14.9, 7.9, 14.9, 9.4);
    mark.cubicTo(14.9, 11.4, 12, 11.7, 12, 13.8);
    p.drawPath(mark);
}

// The points take their size from the pen, so the caller must widen it first.
void drawMore(QPainter& p) {
    for (double y : {5.5, 12.0, 18.5}) p.drawPoint(QPointF(12, y));
}

// The head's middle point is the left end of the shaft, so the two join at (4.5, 12).
void drawBack(QPainter& p) {
    p.drawLine(QPointF(4.5, 12), QPointF(20, 12));
    QPainterPath head;
    head.moveTo(11, 5.5);
    head.lineTo(4.5, 12);
    head.lineTo(11, 18.5);
    p.drawPath(head);
}

// The long edges run at 45 degrees, each moving 10.7 units both across and up or down. The extra
// line ends exactly on both edges, at (13.2, 7.2) and (16.8, 10.8); moving the pencil means moving
// it as well.
void drawEdit(QPainter& p) {
    QPainterPath pencil;
    pencil.moveTo(4, 20);
    pencil.lineTo(4.8, 15.6);
    pencil.lineTo(15.5, 4.9);
    pencil.lineTo(19.1, 8.5);
    pencil.lineTo(8.4, 19.2);
    pencil.closeSubpath();
    p.drawPath(pencil);
    p.drawLine(QPointF(13.2, 7.2), QPointF(16.8, 10.8));
}

// The triangle and the stroke of the mark, which stops at y = 14 to leave room for the dot that
// `iconPixmap` puts at 17.
void drawWarning(QPainter& p) {
    QPainterPath triangle;
    triangle.moveTo(12, 3.5);
    triangle.lineTo(21.5, 20);
    triangle.lineTo(2.5, 20);
    triangle.closeSubpath();
    p.drawPath(triangle);
    p.drawLine(QPointF(12, 9.5), QPointF(12, 14));
}

// The two directions are mirror images about y = 12: 9.5 becomes 14.5 and 15 becomes 9. Swapping
// expand for collapse thus keeps the chevron centred.
void drawChevron(QPainter& p, bool down) {
    QPainterPath chevron;
    chevron.moveTo(6.5, down ? 9.5 : 14.5);
    chevron.lineTo(12, down ? 15 : 9);
    chevron.lineTo(17.5, down ? 9.5 : 14.5);
    p.drawPath(chevron);
}

// The lower arrow is the upper one turned by half around (12, 12): the tip at (19, 8.5) becomes
// (5, 15.5). Change both together to keep the balance.
void drawSwap(QPainter& p) {
    p.drawLine(QPointF(4, 8.5), QPointF(19, 8.5));
    QPainterPath right;
    right.moveTo(15.5, 5);
    right.lineTo(19, 8.5);
    right.lineTo(15.5, 12);
    p.drawPath(right);
    p.drawLine(QPointF(5, 15.5), QPointF(20, 15.5));
    QPainterPath left;
    left.moveTo(8.5, 12);
    left.lineTo(5, 15.5);
    left.lineTo(8.5, 19);
    p.drawPath(left);
}

void drawClose(QPainter& p) {
    p.drawLine(QPointF(6, 6), QPointF(18, 18));
    p.drawLine(QPointF(18, 6), QPointF(6, 18));
}

void drawPlus(QPainter& p) {
    p.drawLine(QPointF(12, 5), QPointF(12, 19));
    p.drawLine(QPointF(5, 12), QPointF(19, 12));
}

// The outline maps onto itself when turned by half around the centre; (13.5, 2.5) pairs with
// (10.5, 21.5).
void drawBolt(QPainter& p) {
    QPainterPath bolt;
    bolt.moveTo(13.5, 2.5);
    bolt.lineTo(5, 13.5);
    bolt.lineTo(11.5, 13.5);
    bolt.lineTo(10.5, 21.5);
    bolt.lineTo(19, 10.5);
    bolt.lineTo(12.5, 10.5);
    bolt.closeSubpath();
    p.drawPath(bolt);
}

// The ring and the stem of the "i"; its dot comes from `iconPixmap`.
void drawInfo(QPainter& p) {
    p.drawEllipse(QPointF(12, 12), 9.5, 9.5);
    p.drawLine(QPointF(12, 11), QPointF(12, 17));
}

void drawFolder(QPainter& p) {
    QPainterPath folder;
    folder.moveTo(2.5, 18);
    folder.lineTo(2.5, 6);
    folder.quadTo(2.5, 4.5, 4, 4.5);
    folder.lineTo(9, 4.5);
    folder.lineTo(11, 7);
    folder.lineTo(20, 7);
    folder.quadTo(21.5, 7, 21.5, 8.5);
    folder.lineTo(21.5, 18);
    folder.quadTo(21.5, 19.5, 20, 19.5);
    folder.lineTo(4, 19.5);
    folder.quadTo(2.5, 19.5, 2.5, 18);
    p.drawPath(folder);
}

void drawFile(QPainter& p) {
    QPainterPath page;
    page.moveTo(14, 2.5);
    page.lineTo(6, 2.5);
    page.quadTo(4.5, 2.5, 4.5, 4);
    page.lineTo(4.5, 20);
    page.quadTo(4.5, 21.5, 6, 21.5);
    page.lineTo(18, 21.5);
    page.quadTo(19.5, 21.5, 19.5, 20);
    page.lineTo(19.5, 8);
    // Closing draws the slanted edge from (19.5, 8) back to (14, 2.5). The separate corner path
    // then adds the fold between the same two points.
    page.closeSubpath();
    p.drawPath(page);
    QPainterPath corner;
    corner.moveTo(14, 2.5);
    corner.lineTo(14, 8);
    corner.lineTo(19.5, 8);
    p.drawPath(corner);
}

// Each end has radius 2.5, so the pipe's lines run from 7.5 to 16.5, between the facing edges of
// the circles.
void drawTunnel(QPainter& p) {
    p.drawEllipse(QPointF(5, 12), 2.5, 2.5);
    p.drawEllipse(QPointF(19, 12), 2.5, 2.5);
    p.drawLine(QPointF(7.5, 10), QPointF(16.5, 10));
    p.drawLine(QPointF(7.5, 14), QPointF(16.5, 14));
}

void drawKeyboard(QPainter& p) {
    p.drawRoundedRect(QRectF(2.5, 6, 19, 12), 2, 2);
    // These keys are dots as wide as the ordinary 1.8 pen; the wider pen in `iconPixmap` isn't
    // used for this kind.
    for (double x : {6.5, 10.0, 13.5, 17.0}) p.drawPoint(QPointF(x, 10));
    p.drawLine(QPointF(8, 14.5), QPointF(16, 14.5));
}

// The shackle is left open because both its legs end on the body's top edge at y = 10.5.
void drawLock(QPainter& p) {
    p.drawRoundedRect(QRectF(5, 10.5, 14, 10), 2, 2);
    QPainterPath shackle;
    shackle.moveTo(8, 10.5);
    shackle.lineTo(8, 7.5);
    shackle.cubicTo(8, 5, 9.8, 3.5, 12, 3.5);
    shackle.cubicTo(14.2, 3.5, 16, 5, 16, 7.5);
    shackle.lineTo(16, 10.5);
    p.drawPath(shackle);
}

// The clip spans y = 2.5 to 6.5, astride the board's top edge at 4.5. The second text line is
// shorter, like the end of a paragraph.
void drawPaste(QPainter& p) {
    p.drawRoundedRect(QRectF(4.5, 4.5, 15, 17), 2, 2);
    p.drawRoundedRect(QRectF(8.5, 2.5, 7, 4), 1.2, 1.2);
    p.drawLine(QPointF(8.5, 12), QPointF(15.5, 12));
    p.drawLine(QPointF(8.5, 16), QPointF(13.5, 16));
}

}  // namespace

QPixmap strokeIcon(int size, const QColor& color, qreal devicePixelRatio,
                   const std::function<void(QPainter&)>& draw) {
    // The pixmap is sized in device pixels but painted in logical ones. Size 24 at ratio 2 gives
    // 48 by 48 pixels, a scale of 1 and strokes 3.6 device pixels wide; size 16 at ratio 1 scales
    // by two thirds, for strokes of 1.2.
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    // A new pixmap has undefined contents, so it must be cleared before anything is painted.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 24.0, size / 24.0);
    painter.setPen(QPen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    draw(painter);
    return pixmap;
}

// Ten pixmaps are made, five sizes at two ratios, so QIcon can often pick one without rescaling.
// `pixmap` is called only during this function, which lets callers capture by reference.
QIcon iconAtUsualSizes(const std::function<QPixmap(int, qreal)>& pixmap) {
    QIcon icon;
    for (int size : {16, 20, 24, 32, 48})
        for (qreal dpr : {1.0, 2.0}) icon.addPixmap(pixmap(size, dpr));
    return icon;
}

QPixmap iconPixmap(IconKind kind, int size, const QColor& color, qreal devicePixelRatio) {
    return strokeIcon(size, color, devicePixelRatio, [kind](QPainter& painter) {
        // Kinds with round dots, which need a wider pen than their strokes. A new kind of this
        // sort needs an entry here as well as its dot below.
        const bool dots = kind == IconKind::more || kind == IconKind::help || kind == IconKind::warning ||
                          kind == IconKind::info;
        switch (kind) {
            case IconKind::terminal: drawTerminal(painter); break;
            case IconKind::infinity: drawInfinity(painter); break;
            case IconKind::plus: drawPlus(painter); break;
            case IconKind::key: drawKey(painter); break;
            case IconKind::copy: drawCopy(painter); break;
            case IconKind::trash: drawTrash(painter); break;
            case IconKind::help: drawHelp(painter); break;
            // Consists of dots alone, so it is drawn entirely in the block after the switch.
            case IconKind::more: break;
            case IconKind::back: drawBack(painter); break;
            case IconKind::edit: drawEdit(painter); break;
            case IconKind::warning: drawWarning(painter); break;
            case IconKind::expand: drawChevron(painter, true); break;
            case IconKind::collapse: drawChevron(painter, false); break;
            case IconKind::swap: drawSwap(painter); break;
            case IconKind::close: drawClose(painter); break;
            case IconKind::bolt: drawBolt(painter); break;
            case IconKind::info: drawInfo(painter); break;
            case IconKind::folder: drawFolder(painter); break;
            case IconKind::file: drawFile(painter); break;
            case IconKind::tunnel: drawTunnel(painter); break;
            case IconKind::keyboard: drawKeyboard(painter); break;
            case IconKind::lock: drawLock(painter); break;
            case IconKind::paste: drawPaste(painter); break;
        }
        if (dots) {
            // Points drawn with a round cap of a wider pen.
            QPen pen = painter.pen();
            // Widened only after the switch, so the outlines keep the 1.8 pen. With a round cap, a
            // point becomes a disc as wide as the pen.
            pen.setWidthF(kind == IconKind::more ? 2.8 : 2.4);
            painter.setPen(pen);
            if (kind == IconKind::more) drawMore(painter);
            if (kind == IconKind::help) painter.drawPoint(QPointF(12, 17.2));
            if (kind == IconKind::warning) painter.drawPoint(QPointF(12, 17));
            if (kind == IconKind::info) painter.drawPoint(QPointF(12, 7.5));
        }
    });
}

QPixmap terminalIcon(int size, const QColor& color, qreal devicePixelRatio) {
    return iconPixmap(IconKind::terminal, size, color, devicePixelRatio);
}

QIcon appIcon(IconKind kind, const QColor& color) {
    return iconAtUsualSizes([&](int size, qreal dpr) { return iconPixmap(kind, size, color, dpr); });
}

}  // namespace ostrel
