#pragma once

// The dialogs with which the app lock is set up and changes are confirmed.

#include <QPointer>
#include <QWidget>

#include "core/async/task.h"

namespace ostrel {

class PinLock;

// "Set app PIN": a PIN or a password, typed twice. True when a new one was stored.
Task<bool> showSetPinDialog(QPointer<QWidget> context, PinLock& lock);

// "Confirm with the app PIN or password". True when the right one was entered; false when
// cancelled or dismissed. Waits after wrong entries apply as on the lock screen.
Task<bool> showVerifyPinDialog(QPointer<QWidget> context, PinLock& lock);

}  // namespace ostrel
