#pragma once

// The question for a key file's passphrase.

#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

#include "core/async/task.h"

namespace ostrel {

// "Passphrase for " + the file name, a hidden field and, after a wrong passphrase, the line
// "Wrong passphrase". Finishes once the dialog has closed: with the text as typed on "OK"
// or Enter, with nothing on "Cancel" or when the screen went away.
Task<std::optional<QString>> askPassphrase(QPointer<QWidget> context, QString fileName,
                                           bool wrongBefore);

}  // namespace ostrel
