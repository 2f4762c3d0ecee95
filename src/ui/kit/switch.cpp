/*
 * Draws a switch by hand and pairs it with a list row. A click on the row is passed to the switch
 * as a click, so both ways of flipping it go through nextCheckState, where turning on can be held
 * back.
 */
#include "ui/kit/switch.h"

#include <QHBoxLayout>
#include <QPainter>

#include "ui/theme/app_theme.h"

namespace ostrel {

Switch::Switch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(sizeHint());
}

QSize Switch::sizeHint() const {
    return QSize(56, 36);
}

// Called by QAbstractButton on a click, but not by setChecked, so an owner answering
// turnOnRequested can still turn the switch on that way. Turning off is not intercepted.
void Switch::nextCheckState() {
    if (!isChecked() && interceptTurnOn_) {
        Q_EMIT turnOnRequested();
        return;
    }
    QAbstractButton::nextCheckState();
}

void Switch::paintEvent(QPaintEvent*) {
    const ColorScheme& s = currentColorScheme();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) painter.setOpacity(0.38);
    const QRectF track(2, 2, 52, 32);
    const bool on = isChecked();
    painter.setPen(on ? Qt::NoPen : QPen(s.outline, 2));
    painter.setBrush(on ? s.primary : s.surfaceContainerHighest);
    painter.drawRoundedRect(on ? track : track.adjusted(1, 1, -1, -1), 16, 16);
    const qreal radius = on ? 12 : 8;
    // The track runs from x 2 to 54, so the knob sits at 38 when on and at 18 when off.
    const QPointF centre(on ? track.right() - 16 : track.left() + 16, track.center().y());
    painter.setPen(Qt::NoPen);
    painter.setBrush(on ? s.onPrimary : s.outline);
    painter.drawEllipse(centre, radius, radius);
    if (hasFocus()) {
        painter.setPen(QPen(s.primary, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 18, 18);
    }
}

SwitchTile::SwitchTile(const QString& title, const QString& subtitle, QWidget* parent)
    : ListTile(parent) {
    setTitle(title);
    setSubtitle(subtitle);
    auto* trailing = new QWidget(this);
    trailingRow_ = new QHBoxLayout(trailing);
    trailingRow_->setContentsMargins(0, 0, 0, 0);
    trailingRow_->setSpacing(8);
    switch_ = new Switch(trailing);
    trailingRow_->addWidget(switch_);
    setTrailing(trailing);
    setClickable(true);
    switch_->setFocusPolicy(Qt::NoFocus);  // the row takes the focus
    connect(this, &ListTile::clicked, switch_, &QAbstractButton::click);
}

void SwitchTile::addExtra(QWidget* widget) {
    // The switch stays the last item: the first extra goes in at index 0, the second at 1, in the
    // order added.
    trailingRow_->insertWidget(trailingRow_->count() - 1, widget);
}

}  // namespace ostrel
