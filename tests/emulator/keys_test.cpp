// Keys to the bytes a program in the terminal receives, in the modes the program chose.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <vector>

#include "core/terminal/key_encoder.h"
#include "core/terminal/terminal_emulator.h"

using namespace ostrel;

namespace {

constexpr auto None = Qt::NoModifier;
constexpr auto Ctrl = Qt::ControlModifier;
constexpr auto Alt = Qt::AltModifier;
constexpr auto Shift = Qt::ShiftModifier;
// Qt gives a keypad digit the key code of the main row, so this flag is what tells the two apart
// in the "keypad 5" rows.
constexpr auto Keypad = Qt::KeypadModifier;

// Sets DECCKM: unmodified arrows, Home and End then start with ESC O instead of ESC [.
const QByteArray kAppCursor = "\x1b[?1h";
// DECKPAM: keypad keys send ESC O sequences instead of their plain characters, so keypad 5 becomes
// ESC O u.
const QByteArray kAppKeypad = "\x1b=";

struct KeyCase {
    const char* name;
    QByteArray modes;  // output fed first, to switch the terminal's modes
    int key;
    Qt::KeyboardModifiers mods;
    // The text that comes with the key press. Where it is empty, the bytes have to be worked out
    // from the key and modifiers alone.
    QString text;
    QByteArray expected;
};

// Modified cursor and function keys carry 1 plus Shift 1, Alt 2 and Ctrl 4 as a parameter: Ctrl+Up
// gives 1 + 4, so ESC [1;5A. With a modifier the ESC [ form is used even in application cursor
// mode. Ctrl with a letter keeps its low five bits (U is 0x55, sent as 0x15), and Alt puts ESC
// before the bytes.
const std::vector<KeyCase>& keyCases() {
    // Built at the first call, from inside a test, when the mode strings above are already
    // initialised. Ctrl+Space needs QByteArray(1, '\0'), since a QByteArray made from the literal
    // "\0" would be empty and the row would expect no bytes.
    static const std::vector<KeyCase> cases{
        {"letter", {}, Qt::Key_A, None, "a", "a"},
        {"shifted letter", {}, Qt::Key_A, Shift, "A", "A"},
        {"non-ASCII text as UTF-8", {}, Qt::Key_Eacute, None, "é", "\xc3\xa9"},
        {"Enter", {}, Qt::Key_Return, None, "\r", "\r"},
        {"Shift+Enter", {}, Qt::Key_Return, Shift, "\r", "\r"},
        {"keypad Enter", {}, Qt::Key_Enter, Keypad, "\r", "\r"},
        {"keypad Enter, application keypad", kAppKeypad, Qt::Key_Enter, Keypad, "\r", "\x1bOM"},
        {"keypad 5", {}, Qt::Key_5, Keypad, "5", "5"},
        {"keypad 5, application keypad", kAppKeypad, Qt::Key_5, Keypad, "5", "\x1bOu"},
        {"Backspace", {}, Qt::Key_Backspace, None, "\x08", "\x7f"},
        {"Ctrl+Backspace", {}, Qt::Key_Backspace, Ctrl, {}, "\x08"},
        {"Alt+Backspace", {}, Qt::Key_Backspace, Alt, {}, "\x1b\x7f"},
        {"Tab", {}, Qt::Key_Tab, None, "\t", "\t"},
        {"Shift+Tab (Backtab)", {}, Qt::Key_Backtab, Shift, {}, "\x1b[Z"},
        {"Escape", {}, Qt::Key_Escape, None, "\x1b", "\x1b"},
        {"Up", {}, Qt::Key_Up, None, {}, "\x1b[A"},
        {"Down", {}, Qt::Key_Down, None, {}, "\x1b[B"},
        {"Right", {}, Qt::Key_Right, None, {}, "\x1b[C"},
        {"Left", {}, Qt::Key_Left, None, {}, "\x1b[D"},
        {"Up, application cursor", kAppCursor, Qt::Key_Up, None, {}, "\x1bOA"},
        {"Down, application cursor", kAppCursor, Qt::Key_Down, None, {}, "\x1bOB"},
        {"Right, application cursor", kAppCursor, Qt::Key_Right, None, {}, "\x1bOC"},
        {"Left, application cursor", kAppCursor, Qt::Key_Left, None, {}, "\x1bOD"},
        {"Home", {}, Qt::Key_Home, None, {}, "\x1b[H"},
        {"End", {}, Qt::Key_End, None, {}, "\x1b[F"},
        {"Home, application cursor", kAppCursor, Qt::Key_Home, None, {}, "\x1bOH"},
        {"End, application cursor", kAppCursor, Qt::Key_End, None, {}, "\x1bOF"},
        {"Ctrl+Up", {}, Qt::Key_Up, Ctrl, {}, "\x1b[1;5A"},
        {"Ctrl+Right, application cursor", kAppCursor, Qt::Key_Right, Ctrl, {}, "\x1b[1;5C"},
        {"Alt+Left", {}, Qt::Key_Left, Alt, {}, "\x1b[1;3D"},
        {"Shift+Up", {}, Qt::Key_Up, Shift, {}, "\x1b[1;2A"},
        {"Page Up", {}, Qt::Key_PageUp, None, {}, "\x1b[5~"},
        {"Page Down", {}, Qt::Key_PageDown, None, {}, "\x1b[6~"},
        {"Insert", {}, Qt::Key_Insert, None, {}, "\x1b[2~"},
        {"Delete", {}, Qt::Key_Delete, None, {}, "\x1b[3~"},
        {"F1", {}, Qt::Key_F1, None, {}, "\x1bOP"},
        {"F2", {}, Qt::Key_F2, None, {}, "\x1bOQ"},
        {"F3", {}, Qt::Key_F3, None, {}, "\x1bOR"},
        {"F4", {}, Qt::Key_F4, None, {}, "\x1bOS"},
        {"F5", {}, Qt::Key_F5, None, {}, "\x1b[15~"},
        {"F6", {}, Qt::Key_F6, None, {}, "\x1b[17~"},
        {"F7", {}, Qt::Key_F7, None, {}, "\x1b[18~"},
        {"F8", {}, Qt::Key_F8, None, {}, "\x1b[19~"},
        {"F9", {}, Qt::Key_F9, None, {}, "\x1b[20~"},
        {"F10", {}, Qt::Key_F10, None, {}, "\x1b[21~"},
        {"F11", {}, Qt::Key_F11, None, {}, "\x1b[23~"},
        {"F12", {}, Qt::Key_F12, None, {}, "\x1b[24~"},
        {"Shift+F5", {}, Qt::Key_F5, Shift, {}, "\x1b[15;2~"},
        {"Ctrl+A", {}, Qt::Key_A, Ctrl, "\x01", "\x01"},
        {"Ctrl+C", {}, Qt::Key_C, Ctrl, "\x03", "\x03"},
        {"Ctrl+D", {}, Qt::Key_D, Ctrl, "\x04", "\x04"},
        {"Ctrl+Z", {}, Qt::Key_Z, Ctrl, "\x1a", "\x1a"},
        {"Ctrl+letter without text", {}, Qt::Key_L, Ctrl, {}, "\x0c"},
        {"Ctrl+Space", {}, Qt::Key_Space, Ctrl, " ", QByteArray(1, '\0')},
        {"Ctrl+[", {}, Qt::Key_BracketLeft, Ctrl, {}, "\x1b"},
        {"Ctrl+\\", {}, Qt::Key_Backslash, Ctrl, {}, "\x1c"},
        {"Ctrl+]", {}, Qt::Key_BracketRight, Ctrl, {}, "\x1d"},
        {"Ctrl+/", {}, Qt::Key_Slash, Ctrl, "/", "\x1f"},
        {"Ctrl+Shift+letter", {}, Qt::Key_U, Ctrl | Shift, {}, "\x15"},
        {"Alt+x", {}, Qt::Key_X, Alt, "x", "\x1bx"},
        {"Alt+Shift+x", {}, Qt::Key_X, Alt | Shift, "X", "\x1bX"},
        {"Ctrl+Alt+c", {}, Qt::Key_C, Ctrl | Alt, {}, "\x1b\x03"},
        {"Alt+Enter", {}, Qt::Key_Return, Alt, "\r", "\x1b\r"},
    };
    return cases;
}

}  // namespace

// Runs each row on a fresh terminal, so modes switched on by one row cannot change the next. A key
// is first turned into an action without regard to the terminal, and keyBytes() then encodes that
// action for the modes in force.
TEST(EmulatorKeys, KeysSendXtermBytes) {
    for (const KeyCase& c : keyCases()) {
        SCOPED_TRACE(c.name);
        TerminalEmulator emu;
        // The modes must be written before keyBytes() is called, as the encoding depends on the
        // state at that moment.
        emu.write(c.modes);
        const KeyAction action = keyAction(c.key, c.mods, c.text);
        // An empty action means the key sends nothing, which no row expects. ASSERT leaves the
        // whole test here, while the checks below let later rows run.
        ASSERT_FALSE(action.isEmpty());
        // Compared as hex so that a failure shows control bytes readably.
        EXPECT_EQ(emu.keyBytes(action).toHex(' '), c.expected.toHex(' '));
        // The bytes come back as the return value and must not be queued as replies as well, or a
        // caller that forwards both would send the key twice.
        EXPECT_TRUE(emu.takeReplies().isEmpty());
    }
}

// These keys bring no text and have no sequence, so the action itself is already empty and no
// terminal is needed.
TEST(EmulatorKeys, LoneModifiersAndMediaKeysSendNothing) {
    for (int key : {Qt::Key_Shift, Qt::Key_Control, Qt::Key_Alt, Qt::Key_Meta, Qt::Key_CapsLock,
                    Qt::Key_VolumeUp})
        EXPECT_TRUE(keyAction(key, None, {}).isEmpty()) << key;
}

// The sign of the count gives the direction and its size the number of arrows: 2 is two Ups, -1 is
// one Down. After DECCKM is set, the same call switches to the ESC O form.
TEST(EmulatorKeys, TheWheelAsArrowsFollowsTheCursorMode) {
    TerminalEmulator emu;
    EXPECT_EQ(emu.arrowBytes(2), "\x1b[A\x1b[A");
    EXPECT_EQ(emu.arrowBytes(-1), "\x1b[B");
    emu.write(kAppCursor);
    EXPECT_EQ(emu.arrowBytes(1), "\x1bOA");
}
