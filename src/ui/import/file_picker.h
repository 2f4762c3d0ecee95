#pragma once

// Choosing one local file to read: the system's chooser through Qt (the desktop portal or
// Qt's own dialog).

#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

#include "core/async/task.h"

namespace ostrel {

struct PickedFile {
    std::optional<QString> path;  // nothing: the user picked nothing
    QString noDialog;             // why no chooser could be shown; empty when one was
};

// Opens the chooser titled `title` over the window of `context` for one existing file.
Task<PickedFile> pickFile(QPointer<QWidget> context, QString title);

}  // namespace ostrel
