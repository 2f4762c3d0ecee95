#include "ui/kit/drop_down.h"

#include <QPainter>

#include "ui/kit/icons.h"
#include "ui/kit/style.h"

namespace ostrel {

DropDown::DropDown(QWidget* parent) : QComboBox(parent) {
    setStyleKind(this, "field");
}

void DropDown::paintEvent(QPaintEvent* event) {
    QComboBox::paintEvent(event);
    // The style sheet leaves the arrow area empty; the chevron goes there.
    constexpr int kSize = 20;
    const QColor color = toneColor(isEnabled() ? Tone::onSurfaceVariant : Tone::onSurface);
    QPainter painter(this);
    if (!isEnabled()) painter.setOpacity(0.38);
    painter.drawPixmap(width() - kSize - 10, (height() - kSize) / 2,
                       iconPixmap(IconKind::expand, kSize, color, devicePixelRatioF()));
}

}  // namespace ostrel
