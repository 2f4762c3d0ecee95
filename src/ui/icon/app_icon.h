#pragma once

// The app's own icon, for the window, the about dialog and anything else that shows it.

#include <QIcon>
#include <QPixmap>

namespace ostrel {

// Every size drawn from our SVG (16 to 512 px); Qt picks the nearest one.
QIcon appIcon();

// The icon `size` device-independent pixels square, sharp on the screen's pixel ratio.
QPixmap appIconPixmap(int size);

}  // namespace ostrel
