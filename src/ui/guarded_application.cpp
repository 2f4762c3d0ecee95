/*
 * Runs Qt's event delivery inside a catch-all; after an exception the event counts as not handled.
 */
#include "ui/guarded_application.h"

#include "app/error_hooks.h"

namespace ostrel {

bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        logUncaught(std::current_exception());
        return false;
    }
}

}  // namespace ostrel
