#pragma once

#include <QApplication>

namespace ostrel {

// An exception that escapes an event handler is logged as uncaught, and the app goes on.
class GuardedApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace ostrel
