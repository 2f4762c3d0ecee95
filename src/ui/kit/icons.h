#pragma once

// The few icons the app draws itself, in any colour and size.

#include <QColor>
#include <QPixmap>

namespace ostrel {

// A terminal window with a prompt.
QPixmap terminalIcon(int size, const QColor& color, qreal devicePixelRatio = 1.0);

}  // namespace ostrel
