#pragma once

// The device's public key, to be added to authorized_keys on servers without the agent.

#include <QPointer>

#include "core/async/task.h"

class QWidget;

namespace ostrel {

class AppState;

// Shows the key line with a "Copy" button that copies it, closes the dialog and says so in
// a snack bar on the window of `context`.
Task<void> showDeviceKey(QPointer<QWidget> context, AppState& state);

}  // namespace ostrel
