#pragma once

// The icons the app draws itself, in any colour and size: strokes on a 24-unit grid, so
// they stay sharp at every size and follow the palette.

#include <QColor>
#include <QIcon>
#include <QPixmap>

namespace ostrel {

enum class IconKind {
    terminal,   // a terminal window with a prompt
    infinity,   // sessions that live on
    plus,
    key,
    copy,
    trash,
    help,       // a question mark in a circle
    more,       // three dots, one above the other
    back,       // an arrow to the left
    edit,       // a pencil
    warning,    // an exclamation mark in a triangle
    expand,     // a chevron pointing down
    collapse,   // a chevron pointing up
    swap,       // two arrows, one each way
    close,
    bolt,       // a lightning flash: snippets
    info,       // an "i" in a circle
    folder,
    file,       // a page with a folded corner
    tunnel,     // two ends joined by a pipe: port forwards
    keyboard,
    lock,       // a padlock
    paste,      // a clipboard
};

// A terminal window with a prompt.
QPixmap terminalIcon(int size, const QColor& color, qreal devicePixelRatio = 1.0);

QPixmap iconPixmap(IconKind kind, int size, const QColor& color, qreal devicePixelRatio = 1.0);
// The icon at the usual sizes of buttons and rows.
QIcon appIcon(IconKind kind, const QColor& color);

}  // namespace ostrel
