#pragma once

// "Send servers to another device" by its code: the user types the code the new device
// shows, this device fetches and opens that device's offer from the relay, and the screen
// that answers the offer follows.

#include <QPointer>
#include <QWidget>

#include "core/async/clock.h"
#include "core/async/task.h"

namespace ostrel {

class AppState;

// The dialog stays open with the reason under the field while the code is not valid or its
// offer cannot be fetched, so the user can correct it.
Task<void> enterLinkCode(QPointer<QWidget> context, AppState& state,
                         Clock& clock = Clock::system());

}  // namespace ostrel
