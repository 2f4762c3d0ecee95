/*
 * Draws four line icons and offers them as pixmaps or as a QIcon. The draw functions use fixed
 * coordinates whatever the icon's size, and fileIconPixmap picks the one to run while size, colour
 * and pixel ratio go to strokeIcon.
 */
#include "ui/files/file_icons.h"

#include <QPainter>
#include <QPainterPath>

#include "ui/kit/icons.h"

namespace ostrel {

namespace {

// An arrow along the middle with a tray under it: up for upload, down for download.
void drawTransfer(QPainter& painter, bool up) {
    painter.drawLine(QPointF(12, 4), QPointF(12, 15));
    if (up) {
        // y grows downward, so the tip at (12, 4) is the shaft's upper end; the download head has
        // its tip at the lower end, (12, 15).
        painter.drawPolyline(QPolygonF({{7, 9}, {12, 4}, {17, 9}}));
    } else {
        painter.drawPolyline(QPolygonF({{7, 10}, {12, 15}, {17, 10}}));
    }
    painter.drawPolyline(QPolygonF({{4, 15}, {4, 20}, {20, 20}, {20, 15}}));
}

void drawServer(QPainter& painter) {
    painter.drawRoundedRect(QRectF(4, 4, 16, 7), 1.5, 1.5);
    painter.drawRoundedRect(QRectF(4, 13, 16, 7), 1.5, 1.5);
    // Each dot sits at half the height of its box: 4 + 7 / 2 = 7.5 here and 13 + 7 / 2 = 16.5
    // below.
    painter.drawPoint(QPointF(8, 7.5));
    painter.drawPoint(QPointF(8, 16.5));
}

void drawComputer(QPainter& painter) {
    painter.drawRoundedRect(QRectF(3, 4, 18, 12), 1.5, 1.5);
    painter.drawLine(QPointF(12, 16), QPointF(12, 20));
    painter.drawLine(QPointF(8, 20), QPointF(16, 20));
}

}  // namespace

QPixmap fileIconPixmap(FileIcon kind, int size, const QColor& color, qreal devicePixelRatio) {
    return strokeIcon(size, color, devicePixelRatio, [kind](QPainter& painter) {
        switch (kind) {
            case FileIcon::upload: drawTransfer(painter, true); break;
            case FileIcon::download: drawTransfer(painter, false); break;
            case FileIcon::server: drawServer(painter); break;
            case FileIcon::computer: drawComputer(painter); break;
        }
    });
}

QIcon fileIcon(FileIcon kind, const QColor& color) {
    return iconAtUsualSizes([&](int size, qreal dpr) { return fileIconPixmap(kind, size, color, dpr); });
}

}  // namespace ostrel
