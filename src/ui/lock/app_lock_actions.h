#pragma once

// What the app does with its lock outside the lock screen: the reset behind "Forgot PIN?".

#include <functional>

#include "core/async/task.h"

namespace ostrel {

class AppState;

// Forgets passwords, imported keys, the device key and the PIN, then ends the process with
// status 0 through `quit` (QCoreApplication::exit when empty).
std::function<void()> appLockReset(AppState& state, std::function<void(int)> quit = {});

}  // namespace ostrel
