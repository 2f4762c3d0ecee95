#include <QPointer>

#include "ui/terminal/server_info_dialog.h"
#include "ui/terminal/snippets_sheet.h"
#include "ui/terminal/terminal_screen.h"

namespace ostrel {

namespace {

Task<void> runSnippets(QPointer<TerminalScreen> screen, AppState* state) {
    Task<std::optional<QString>> sheet = showSnippetsSheet(screen.data(), state);
    const std::optional<QString> text = co_await sheet;
    // The same road as the key bar: past the copy-mode gate, not the latched modifiers.
    if (screen && text) screen->send(*text);
}

}  // namespace

void TerminalScreen::openSnippets() {
    runSnippets(this, &state_).detach();
}

void TerminalScreen::openServerInfo() {
    showServerInfo(this, &state_, target_.host);
}

}  // namespace ostrel
