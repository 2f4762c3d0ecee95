#include "ui/terminal/terminal_screen.h"

namespace ostrel {

// Opens the file manager for this screen's host.
void TerminalScreen::openFiles() {}

}  // namespace ostrel
