/*
 * Builds a row of checkable buttons that touch each other, with a QButtonGroup keeping at most one
 * checked and mapping buttons to ids. User clicks leave through the group's idClicked as
 * currentChanged; setCurrent checks a button without emitting it.
 */
#include "ui/kit/segmented_button.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QStyle>

#include "ui/kit/buttons.h"
#include "ui/kit/style.h"

namespace ostrel {

SegmentedButton::SegmentedButton(QWidget* parent) : QWidget(parent) {
    layout_ = new QHBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    group_ = new QButtonGroup(this);
    group_->setExclusive(true);
    connect(group_, &QButtonGroup::idClicked, this, &SegmentedButton::currentChanged);
}

QPushButton* SegmentedButton::addSegment(const QString& text, int id) {
    auto* button = new Button(text, this);
    button->setCheckable(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    group_->addButton(button, id);
    layout_->addWidget(button, 1);
    updatePositions();
    return button;
}

// Runs over all segments after each addition, because a new one changes its neighbour: the second
// is "last" until a third arrives, then "middle".
void SegmentedButton::updatePositions() {
    const QList<QAbstractButton*> buttons = group_->buttons();
    for (int i = 0; i < buttons.size(); ++i) {
        const char* position = i == 0 ? "first" : i == buttons.size() - 1 ? "last" : "middle";
        buttons[i]->setProperty("position", QString::fromLatin1(position));
        setStyleKind(buttons[i], "segment");
        // setStyleKind polishes only when the kind changes, so a segment that merely moved needs
        // this to pick up its new position.
        buttons[i]->style()->unpolish(buttons[i]);
        buttons[i]->style()->polish(buttons[i]);
    }
}

void SegmentedButton::setCurrent(int id) {
    if (QAbstractButton* button = group_->button(id)) button->setChecked(true);
}

int SegmentedButton::current() const {
    return group_->checkedId();
}

QPushButton* SegmentedButton::segment(int id) const {
    return qobject_cast<QPushButton*>(group_->button(id));
}

}  // namespace ostrel
