#include "ui/kit/navigator.h"

#include <QPointer>

namespace ostrel {

void Navigator::push(QWidget* page) {
    addWidget(page);
    setCurrentWidget(page);
    page->setFocus();
    Q_EMIT pagesChanged();
}

void Navigator::pop() {
    if (count() <= 1) return;
    QWidget* page = widget(count() - 1);
    removeWidget(page);
    page->deleteLater();
    setCurrentIndex(count() - 1);
    Q_EMIT pagesChanged();
}

Task<bool> Navigator::requestPop() {
    QPointer<Navigator> self(this);
    if (count() <= 1) co_return false;
    QPointer<QWidget> page = widget(count() - 1);
    if (auto* guarded = qobject_cast<Page*>(page.data())) {
        const bool leave = co_await guarded->mayLeave();
        if (!leave || !self || !page) co_return false;
    }
    if (self->widget(self->count() - 1) != page) co_return false;  // something else changed the stack
    self->pop();
    co_return true;
}

void Navigator::popToRoot() {
    while (count() > 1) pop();
}

Task<bool> Navigator::mayLeaveAll() {
    // Each page asks while it is the one shown; a page that agreed is left at once, so the
    // one under it can ask next.
    QPointer<Navigator> self(this);
    while (self) {
        QPointer<QWidget> top = self->currentWidget();
        auto* page = qobject_cast<Page*>(top.data());
        if (page) {
            const bool leave = co_await page->mayLeave();
            if (!leave) co_return false;
            if (!self) co_return true;
        }
        if (self->count() <= 1) co_return true;
        if (self->currentWidget() == top) self->pop();
    }
    co_return true;
}

Navigator* Navigator::of(QWidget* widget) {
    for (QWidget* w = widget; w; w = w->parentWidget())
        if (auto* navigator = qobject_cast<Navigator*>(w)) return navigator;
    return nullptr;
}

}  // namespace ostrel
