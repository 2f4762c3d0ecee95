#include "ui/terminal/terminal_screen.h"

namespace ostrel {

// Opens the agent's sessions sheet for this screen's host.
void TerminalScreen::openSessions() {}

}  // namespace ostrel
