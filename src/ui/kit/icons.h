#pragma once

// The icons the app draws itself, in any colour and size: strokes on a 24-unit grid, so
// they stay sharp at every size and follow the palette.

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <functional>

class QPainter;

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

// A blank square pixmap with a painter set up the way every icon of the app is drawn: a
// 24-unit grid, round strokes 1.8 units wide in `color`, no fill. `draw` paints the strokes;
// screens with icons of their own draw them through this, so all icons match.
QPixmap strokeIcon(int size, const QColor& color, qreal devicePixelRatio,
                   const std::function<void(QPainter&)>& draw);
// An icon made of `pixmap(size, devicePixelRatio)` at the usual sizes of buttons and rows.
QIcon iconAtUsualSizes(const std::function<QPixmap(int, qreal)>& pixmap);

// A terminal window with a prompt.
QPixmap terminalIcon(int size, const QColor& color, qreal devicePixelRatio = 1.0);

QPixmap iconPixmap(IconKind kind, int size, const QColor& color, qreal devicePixelRatio = 1.0);
// The icon at the usual sizes of buttons and rows.
QIcon appIcon(IconKind kind, const QColor& color);

}  // namespace ostrel
