#include "core/terminal/key_encoder.h"

namespace ostrel {

namespace {

constexpr char kEsc = '\x1b';

// Keys whose sequence depends on the terminal's modes or carries the modifiers.
VTermKey vtermKey(int key, bool keypad) {
    switch (key) {
    case Qt::Key_Up: return VTERM_KEY_UP;
    case Qt::Key_Down: return VTERM_KEY_DOWN;
    case Qt::Key_Left: return VTERM_KEY_LEFT;
    case Qt::Key_Right: return VTERM_KEY_RIGHT;
    case Qt::Key_Home: return VTERM_KEY_HOME;
    case Qt::Key_End: return VTERM_KEY_END;
    case Qt::Key_PageUp: return VTERM_KEY_PAGEUP;
    case Qt::Key_PageDown: return VTERM_KEY_PAGEDOWN;
    case Qt::Key_Insert: return VTERM_KEY_INS;
    case Qt::Key_Delete: return VTERM_KEY_DEL;
    default: break;
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
        return static_cast<VTermKey>(VTERM_KEY_FUNCTION(key - Qt::Key_F1 + 1));
    if (!keypad) return VTERM_KEY_NONE;
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return static_cast<VTermKey>(VTERM_KEY_KP_0 + (key - Qt::Key_0));
    switch (key) {
    case Qt::Key_Enter: return VTERM_KEY_KP_ENTER;
    case Qt::Key_Asterisk: return VTERM_KEY_KP_MULT;
    case Qt::Key_Plus: return VTERM_KEY_KP_PLUS;
    case Qt::Key_Comma: return VTERM_KEY_KP_COMMA;
    case Qt::Key_Minus: return VTERM_KEY_KP_MINUS;
    case Qt::Key_Period: return VTERM_KEY_KP_PERIOD;
    case Qt::Key_Slash: return VTERM_KEY_KP_DIVIDE;
    case Qt::Key_Equal: return VTERM_KEY_KP_EQUAL;
    default: return VTERM_KEY_NONE;
    }
}

// Ctrl with a key that has a control character of its own (xterm's table).
int controlByte(int key) {
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return key - Qt::Key_A + 1;
    switch (key) {
    case Qt::Key_At:
    case Qt::Key_2:
    case Qt::Key_Space: return 0x00;
    case Qt::Key_BracketLeft:
    case Qt::Key_3: return 0x1B;
    case Qt::Key_Backslash:
    case Qt::Key_4: return 0x1C;
    case Qt::Key_BracketRight:
    case Qt::Key_5: return 0x1D;
    case Qt::Key_AsciiCircum:
    case Qt::Key_6: return 0x1E;
    case Qt::Key_Underscore:
    case Qt::Key_Slash:
    case Qt::Key_7: return 0x1F;
    case Qt::Key_Question:
    case Qt::Key_8: return 0x7F;
    default: return -1;
    }
}

QByteArray withAlt(bool alt, QByteArray bytes) {
    if (alt) bytes.prepend(kEsc);
    return bytes;
}

}  // namespace

VTermModifier vtermModifiers(Qt::KeyboardModifiers m) {
    int mod = VTERM_MOD_NONE;
    if (m & Qt::ShiftModifier) mod |= VTERM_MOD_SHIFT;
    if (m & Qt::AltModifier) mod |= VTERM_MOD_ALT;
    if (m & Qt::ControlModifier) mod |= VTERM_MOD_CTRL;
    return static_cast<VTermModifier>(mod);
}

KeyAction keyAction(int key, Qt::KeyboardModifiers modifiers, const QString& text) {
    const bool alt = modifiers & Qt::AltModifier;
    const bool ctrl = modifiers & Qt::ControlModifier;
    const bool keypad = modifiers & Qt::KeypadModifier;
    KeyAction action;

    // Keys whose plain byte libvterm would turn into a CSI u sequence when modified, which
    // shells do not understand: sent as xterm sends them.
    switch (key) {
    case Qt::Key_Backspace:
        action.bytes = withAlt(alt, QByteArray(1, ctrl ? '\x08' : '\x7f'));
        return action;
    case Qt::Key_Return: action.bytes = withAlt(alt, QByteArrayLiteral("\r")); return action;
    case Qt::Key_Tab:
        action.bytes = withAlt(
            alt, modifiers & Qt::ShiftModifier ? QByteArrayLiteral("\x1b[Z") : QByteArray("\t"));
        return action;
    case Qt::Key_Backtab: action.bytes = withAlt(alt, QByteArrayLiteral("\x1b[Z")); return action;
    case Qt::Key_Escape: action.bytes = withAlt(alt, QByteArray(1, kEsc)); return action;
    case Qt::Key_Enter:
        if (!keypad) {
            action.bytes = withAlt(alt, QByteArrayLiteral("\r"));
            return action;
        }
        break;
    default: break;
    }

    // The keypad sends its own codes only in application keypad mode; libvterm decides.
    // Without Num Lock, the keypad's keys arrive as cursor keys and land here too.
    const bool keypadText = keypad && !text.isEmpty() && !ctrl && !alt;
    const VTermKey vkey = vtermKey(key, keypadText || key == Qt::Key_Enter);
    if (vkey != VTERM_KEY_NONE) {
        action.key = vkey;
        action.modifiers = vtermModifiers(modifiers);
        return action;
    }

    if (ctrl) {
        const int byte = controlByte(key);
        if (byte >= 0) {
            action.bytes = withAlt(alt, QByteArray(1, static_cast<char>(byte)));
            return action;
        }
    }
    if (text.isEmpty()) return action;
    // Qt puts control characters into the text of Ctrl combinations it has no key for;
    // those, like a lone modifier, send nothing.
    for (QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) return action;
    action.bytes = withAlt(alt, text.toUtf8());
    return action;
}

}  // namespace ostrel
