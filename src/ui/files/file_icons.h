#pragma once

// The file manager's own icons, drawn as strokes in a colour of the scheme.

#include <QColor>
#include <QIcon>
#include <QPixmap>

namespace ostrel {

enum class FileIcon { upload, download, server, computer };

QPixmap fileIconPixmap(FileIcon kind, int size, const QColor& color, qreal devicePixelRatio = 1.0);
QIcon fileIcon(FileIcon kind, const QColor& color);

}  // namespace ostrel
