#pragma once

// The main window's page stack: pages are pushed over the home page and popped with back
// navigation. A page may refuse to be left (unsaved changes, open terminals) by answering
// mayLeave() with false.

#include <QStackedWidget>
#include <QWidget>

#include "core/async/task.h"

namespace ostrel {

class Page : public QWidget {
    Q_OBJECT

public:
    using QWidget::QWidget;
    // Asked before the page is popped or the window closes; ask the user here if needed.
    virtual Task<bool> mayLeave() { return readyTask(true); }
};

class Navigator : public QStackedWidget {
    Q_OBJECT

public:
    using QStackedWidget::QStackedWidget;

    // The first widget added is the root and is never popped.
    void push(QWidget* page);
    // Pops the top page at once (no question asked); it is deleted later.
    void pop();
    // Asks the top page (when it is a Page) and pops it if it agrees; true when popped.
    Task<bool> requestPop();
    void popToRoot();
    // Asks every page from the top down whether it may be left (the window is closing);
    // pages that agree are popped on the way, and the answer is false at the first that
    // refuses. The root page is asked too but stays.
    Task<bool> mayLeaveAll();
    QWidget* top() const { return currentWidget(); }
    int depth() const { return count(); }

    // The navigator a widget lives in, or nullptr.
    static Navigator* of(QWidget* widget);

Q_SIGNALS:
    void pagesChanged();
};

}  // namespace ostrel
