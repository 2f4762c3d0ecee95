/*
 * Draws a three-quarter ring that a timer turns in 30-degree steps. Showing the widget starts the
 * timer and hiding it stops it, so a hidden arc asks for no repaints.
 */
#include "ui/link/busy_indicator.h"

#include <QPainter>

#include "ui/kit/style.h"

namespace ostrel {

BusyIndicator::BusyIndicator(int size, QWidget* parent) : QWidget(parent), size_(size) {
    setFixedSize(size, size);
    turn_.setInterval(50);
    connect(&turn_, &QTimer::timeout, this, [this] {
        // Twelve ticks of 50 ms make one turn in 600 ms; the modulo takes 330 + 30 back to 0.
        angle_ = (angle_ + 30) % 360;
        update();
    });
}

void BusyIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal width = std::max(2.0, size_ / 10.0);
    QPen pen(toneColor(Tone::primary), width, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    // The stroke lies half outside the ring's outline, so without this inset the widget's edge
    // would cut it off.
    const QRectF ring = QRectF(rect()).adjusted(width, width, -width, -width);
    // Angles in sixteenths of a degree, counter-clockwise: turn clockwise instead.
    painter.drawArc(ring, -angle_ * 16, 270 * 16);
}

void BusyIndicator::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    turn_.start();
}

void BusyIndicator::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    turn_.stop();
}

}  // namespace ostrel
