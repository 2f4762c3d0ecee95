/*
 * Wraps content for a page: `centered` limits its width inside a row, `plainScrollArea` makes it
 * scroll vertically only.
 */
#include "ui/kit/containers.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QScrollArea>

#include "ui/kit/style.h"

namespace ostrel {

QWidget* centered(QWidget* content, int maxWidth, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    content->setParent(row);
    content->setMaximumWidth(maxWidth);
    layout->addStretch(1);
    // 1000 against 1 leaves the stretches almost nothing until `maxWidth` caps the content; a
    // 1000-wide row with a 600 limit then has 200 on each side.
    layout->addWidget(content, 1000);
    layout->addStretch(1);
    return row;
}

QScrollArea* plainScrollArea(QWidget* content, QWidget* parent) {
    auto* area = new QScrollArea(parent);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setStyleKind(area, "plain");
    area->setWidget(content);
    return area;
}

}  // namespace ostrel
