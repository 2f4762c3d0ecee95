#pragma once

// What a key press sends to the program in the terminal, the way xterm does it.

#include <vterm.h>

#include <QByteArray>
#include <QString>
#include <Qt>

namespace ostrel {

// Either bytes of its own, or a key that libvterm encodes, because only it knows whether the
// program switched the cursor keys or the keypad to application mode.
struct KeyAction {
    QByteArray bytes;
    VTermKey key = VTERM_KEY_NONE;
    VTermModifier modifiers = VTERM_MOD_NONE;

    bool isEmpty() const { return bytes.isEmpty() && key == VTERM_KEY_NONE; }
};

// `key` is a Qt::Key, `text` the event's text; a key that sends nothing (a lone modifier, a
// media key) gives an empty action.
KeyAction keyAction(int key, Qt::KeyboardModifiers modifiers, const QString& text);

// Shift, Alt and Ctrl as libvterm's modifiers (mouse reports carry them too).
VTermModifier vtermModifiers(Qt::KeyboardModifiers modifiers);

}  // namespace ostrel
