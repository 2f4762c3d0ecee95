#pragma once

// Drop-downs, spin boxes and sliders inside a scrolling page take the mouse wheel only
// while they have the keyboard focus; otherwise the wheel scrolls the page, so a user
// scrolling past a form never changes a value by accident. Installed once for the whole
// application; every page and dialog gets it.

namespace ostrel {

// Installs the guard on the running QApplication; calling it again does nothing.
void installWheelGuard();

}  // namespace ostrel
