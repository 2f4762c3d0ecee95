#include "ui/files/sftp_desktop_screen.h"
#include "ui/kit/navigator.h"
#include "ui/terminal/terminal_screen.h"

namespace ostrel {

// Opens the file manager for this screen's host: a page over the tabs with a connection of
// its own, so the terminal session is not touched.
void TerminalScreen::openFiles() {
    if (auto* navigator = Navigator::of(this)) navigator->push(new SftpDesktopScreen(state_, target_.host));
}

}  // namespace ostrel
