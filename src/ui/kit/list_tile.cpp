/*
 * Paints and handles a list row by hand, on top of a horizontal layout holding an optional leading
 * widget, a column of texts and an optional trailing widget. Mouse, hover and key handlers record
 * their state in flags and ask for a repaint, and paintEvent turns those flags into a wash and a
 * focus ring. All of them depend on the clickable flag: while it is off, the row draws nothing of
 * its own and passes presses on to its parent.
 */
#include "ui/kit/list_tile.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "ui/kit/labels.h"
#include "ui/theme/app_theme.h"

namespace ostrel {

ListTile::ListTile(QWidget* parent) : QWidget(parent) {
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(16, 10, 12, 10);
    row_->setSpacing(16);
    textColumn_ = new QVBoxLayout;
    textColumn_->setSpacing(2);
    title_ = plainLabel({}, this, true);
    subtitle_ = plainLabel({}, this, true);
    setStyleRole(subtitle_, "secondary");
    subtitle_->hide();
    textColumn_->addWidget(title_);
    textColumn_->addWidget(subtitle_);
    row_->addLayout(textColumn_, 1);
    // Lines stay together, centred, when a leading or trailing widget makes the row taller.
    static_cast<QLayoutItem*>(textColumn_)->setAlignment(Qt::AlignVCenter);
    setAttribute(Qt::WA_Hover);
}

void ListTile::setLeadingIcon(IconKind kind, Tone tone) {
    setLeading(new IconLabel(kind, 24, tone, this));
}

// The row owns its leading widget: the one before is deleted at once, so pointers to it end here.
// Index 0 puts the new one before the texts, even when a trailing widget is already there.
void ListTile::setLeading(QWidget* widget) {
    delete leading_;
    leading_ = widget;
    widget->setParent(this);
    row_->insertWidget(0, widget, 0, Qt::AlignVCenter);
}

void ListTile::setTitle(const QString& title) {
    title_->setText(title);
}

void ListTile::setSubtitle(const QString& subtitle) {
    subtitle_->setText(subtitle);
    subtitle_->setVisible(!subtitle.isEmpty());
}

void ListTile::setTrailing(QWidget* widget) {
    delete trailing_;
    trailing_ = widget;
    widget->setParent(this);
    row_->addWidget(widget, 0, Qt::AlignVCenter);
}

void ListTile::setVerticalPadding(int padding) {
    constexpr int kRoomForTheRing = 12;
    row_->setContentsMargins(kRoomForTheRing, padding, kRoomForTheRing, padding);
}

void ListTile::setClickable(bool clickable) {
    clickable_ = clickable;
    setCursor(clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setFocusPolicy(clickable ? Qt::StrongFocus : Qt::NoFocus);
    // Old hover and press states must not show up again when the row is made clickable later.
    if (!clickable) hovered_ = pressed_ = false;
    update();
}

void ListTile::paintEvent(QPaintEvent*) {
    if (!clickable_) return;
    const ColorScheme& s = currentColorScheme();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The ring's pen is 2 wide and centred on its path, so an inset of 1 keeps the whole stroke
    // within the widget.
    const QRectF area = QRectF(rect()).adjusted(1, 1, -1, -1);
    if (hovered_ || pressed_) {
        QColor wash = s.onSurface;
        wash.setAlphaF(pressed_ ? 0.12f : 0.08f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(wash);
        painter.drawRoundedRect(area, 12, 12);
    }
    if (hasFocus()) {
        painter.setPen(QPen(s.primary, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(area, 12, 12);
    }
}

void ListTile::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    hovered_ = clickable_;
    update();
}

void ListTile::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    // Dropping the press here too means that a release arriving after this emits nothing.
    hovered_ = pressed_ = false;
    update();
}

void ListTile::mousePressEvent(QMouseEvent* event) {
    // Other buttons go to the base class, which ignores the event so that the parent can have it.
    if (!clickable_ || event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    pressed_ = true;
    update();
}

void ListTile::mouseReleaseEvent(QMouseEvent* event) {
    if (!clickable_ || event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    const bool wasPressed = pressed_;
    pressed_ = false;
    update();
    // A click needs both press and release on the row; dragging off before letting go cancels it.
    // The signal comes last, when the state is already reset, so slots see a row at rest.
    if (wasPressed && rect().contains(event->position().toPoint())) Q_EMIT clicked();
}

void ListTile::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (clickable_ && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)) {
        Q_EMIT clicked();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace ostrel
