#pragma once

// Where the main window was: its position (the frame's top left corner), its size and
// whether it was maximized, kept in a small file in the data directory from one run to
// the next.

#include <QList>
#include <QRect>
#include <QString>
#include <optional>

#include "core/async/task.h"

namespace ostrel {

struct WindowPlace {
    QRect normal;  // frame position and client size while neither maximized nor full screen
    bool maximized = false;
    bool operator==(const WindowPlace&) const = default;
};

// The file in `dataDir` that holds the place.
QString windowPlacePath(const QString& dataDir);

// The saved place; nothing when the file is missing, damaged or holds nonsense (it is only
// a convenience, so it is never worth an error).
std::optional<WindowPlace> readWindowPlace(const QString& path);
Task<void> saveWindowPlace(QString path, WindowPlace place);

// `place` moved and shrunk as little as needed to lie within one of the screens' available
// areas: the one it overlaps most, else `fallback` (the primary screen's).
QRect fitOnScreens(QRect place, const QList<QRect>& areas, QRect fallback);

}  // namespace ostrel
