/*
 * Holds a button and a busy arc in one row and pins that row to the parent's bottom-right corner.
 * Resizes of the parent, seen through an event filter, and setBusy() both end in place(). The
 * parent must not be null: the constructor and place() use it unchecked.
 */
#include "ui/link/floating_action.h"

#include <QEvent>
#include <QHBoxLayout>

#include "ui/kit/buttons.h"
#include "ui/kit/style.h"
#include "ui/link/busy_indicator.h"

namespace ostrel {

namespace {

constexpr int kMargin = 16;

}  // namespace

FloatingAction::FloatingAction(const QString& buttonName, const QString& progressName, QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    progress_ = new BusyIndicator(28, this);
    progress_->setObjectName(progressName);
    progress_->hide();
    button_ = new Button({}, this);
    button_->setObjectName(buttonName);
    setStyleKind(button_, "fab");
    button_->setCursor(Qt::PointingHandCursor);
    layout->addWidget(progress_, 0, Qt::AlignVCenter);
    layout->addWidget(button_);
    parent->installEventFilter(this);
}

void FloatingAction::setBusy(bool busy) {
    // A hidden arc takes no room in the layout, so the row's width changes here and its position
    // must follow.
    progress_->setVisible(busy);
    place();
}

void FloatingAction::place() {
    adjustSize();
    const QSize size = sizeHint();
    const QWidget* owner = parentWidget();
    // In a 400 x 300 parent, a 120 x 40 row lands at x = 400 - 120 - 16 = 264 and y = 300 - 40 -
    // 16 = 244.
    setGeometry(owner->width() - size.width() - kMargin, owner->height() - size.height() - kMargin,
                size.width(), size.height());
    raise();
}

bool FloatingAction::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) place();
    return QWidget::eventFilter(watched, event);
}

}  // namespace ostrel
