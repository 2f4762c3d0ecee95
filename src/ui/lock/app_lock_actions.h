#pragma once

// What the app does with its lock outside the lock screen: the reset behind "Forgot PIN?",
// and the "App lock…" entry that sets, changes or turns off the lock.

#include <QPointer>
#include <QWidget>
#include <functional>

#include "core/async/task.h"

namespace ostrel {

class AppState;

// Forgets passwords, imported keys, the device key and the PIN, then ends the process with
// status 0 through `quit` (QCoreApplication::exit when empty).
std::function<void()> appLockReset(AppState& state, std::function<void(int)> quit = {});

// Off: set a PIN or password and turn the lock on. On: change it, or turn the lock off,
// each confirmed with the current one first.
Task<void> runAppLockAction(QPointer<QWidget> context, AppState* state);

}  // namespace ostrel
