/*
 * Draws the chain link with QPainter and shows it in a fixed-size label that picks its tone from
 * the linked state.
 */
#include "ui/web/bridge_icon.h"

#include <QEvent>
#include <QPainter>

#include "ui/kit/icons.h"

namespace ostrel {

QPixmap bridgeLinkPixmap(bool linked, int size, const QColor& color, qreal devicePixelRatio) {
    return strokeIcon(size, color, devicePixelRatio, [linked](QPainter& p) {
        p.save();
        // Moves the origin to (12, 12) and turns it 45 degrees counter-clockwise, so the links can
        // be laid out along a plain horizontal axis.
        p.translate(12, 12);
        p.rotate(-45);
        if (linked) {
            // The links span -10 to 1 and -1 to 10, so they overlap by 2 units.
            p.drawRoundedRect(QRectF(-10, -3.5, 11, 7), 3.5, 3.5);
            p.drawRoundedRect(QRectF(-1, -3.5, 11, 7), 3.5, 3.5);
        } else {
            // Here they span -10.5 to -2 and 2 to 10.5, which leaves a gap of 4.
            p.drawRoundedRect(QRectF(-10.5, -3.5, 8.5, 7), 3.5, 3.5);
            p.drawRoundedRect(QRectF(2, -3.5, 8.5, 7), 3.5, 3.5);
        }
        // The break strokes below use unrotated coordinates.
        p.restore();
        if (!linked) {
            // The break: short strokes where the links would meet.
            p.drawLine(QPointF(9, 3), QPointF(9.5, 5.5));
            p.drawLine(QPointF(15, 21), QPointF(14.5, 18.5));
            p.drawLine(QPointF(3, 9), QPointF(5.5, 9.5));
            p.drawLine(QPointF(21, 15), QPointF(18.5, 14.5));
        }
    });
}

BridgeLinkLabel::BridgeLinkLabel(int size, QWidget* parent) : QLabel(parent), size_(size) {
    setFixedSize(size, size);
    render();
}

void BridgeLinkLabel::setLinked(bool linked) {
    if (linked == linked_) return;
    linked_ = linked;
    render();
}

void BridgeLinkLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // The colour is baked into the pixmap, so a new palette needs a new drawing.
    if (event->type() == QEvent::PaletteChange) render();
}

void BridgeLinkLabel::render() {
    const QColor color = toneColor(linked_ ? Tone::success : Tone::onSurfaceVariant);
    setPixmap(bridgeLinkPixmap(linked_, size_, color, devicePixelRatioF()));
}

}  // namespace ostrel
