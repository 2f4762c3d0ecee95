#include "ui/terminal/terminal_screen.h"

namespace ostrel {

void TerminalScreen::openSnippets() {}

void TerminalScreen::openServerInfo() {}

}  // namespace ostrel
