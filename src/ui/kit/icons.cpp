#include "ui/kit/icons.h"

#include <QPainter>
#include <QPainterPath>

namespace ostrel {

QPixmap terminalIcon(int size, const QColor& color, qreal devicePixelRatio) {
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 24.0, size / 24.0);  // drawn on a 24-unit grid
    painter.setPen(QPen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawRoundedRect(QRectF(2.5, 4, 19, 16), 2.5, 2.5);
    QPainterPath prompt;
    prompt.moveTo(6.5, 9);
    prompt.lineTo(9.5, 12);
    prompt.lineTo(6.5, 15);
    painter.drawPath(prompt);
    painter.drawLine(QPointF(11.5, 15), QPointF(16.5, 15));
    return pixmap;
}

}  // namespace ostrel
