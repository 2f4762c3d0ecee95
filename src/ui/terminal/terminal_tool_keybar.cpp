#include "app/app_state.h"
#include "core/terminal/key_bar.h"
#include "ui/kit/navigator.h"
#include "ui/terminal/key_bar.h"
#include "ui/terminal/key_bar_editor.h"
#include "ui/terminal/terminal_screen.h"
#include "ui/terminal/terminal_view.h"

namespace ostrel {

// Opens the key bar editor as a page over the tabs.
void TerminalScreen::openKeyBarEditor() {
    if (Navigator* navigator = Navigator::of(this)) navigator->push(new KeyBarEditor(state_));
}

QWidget* TerminalScreen::buildKeyBar() {
    keyBar_ = new KeyBar(state_.settings(), this);
    connect(keyBar_, &KeyBar::pressed, this, &TerminalScreen::pressBarKey);
    connect(this, &TerminalScreen::latchesChanged, keyBar_,
            [this] { keyBar_->setLatches(ctrlLatched_, altLatched_); });
    return keyBar_;
}

// Shown while the setting is on and the session lives (also for a watcher: whether its
// input counts is the agent's matter).
void TerminalScreen::updateKeyBar() {
    keyBar_->rebuild();
    keyBar_->setVisible(state_.settings().values().keyBar && linkState_ != LinkState::ended);
}

void TerminalScreen::pressBarKey(const QString& id) {
    const BarKey* key = findBarKey(id);
    if (!key) return;
    switch (key->press) {
        // Fixed characters ignore the latches and leave them armed.
        case BarKeyPress::text: send(key->text); break;
        // Encoded for the terminal's modes and sent like a typed key; being a sequence that
        // starts with ESC, it passes the latches unchanged.
        case BarKeyPress::terminalKey: view_->keyInput(key->key); break;
        case BarKeyPress::ctrlLatch: setLatches(!ctrlLatched_, altLatched_); break;
        case BarKeyPress::altLatch: setLatches(ctrlLatched_, !altLatched_); break;
    }
}

}  // namespace ostrel
