#include "ui/terminal/terminal_screen.h"

namespace ostrel {

// Opens the tunnels sheet for this screen's host.
void TerminalScreen::openTunnels() {}

}  // namespace ostrel
