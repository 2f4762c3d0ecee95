#include "ui/terminal/terminal_screen.h"

namespace ostrel {

// Opens the key bar editor.
void TerminalScreen::openKeyBarEditor() {}

}  // namespace ostrel
