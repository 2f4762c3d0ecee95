// Keys to the bytes a program in the terminal receives, and the keys the view keeps.

#include <QKeyEvent>

#include "terminal_test_support.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {

constexpr auto None = Qt::NoModifier;
constexpr auto Ctrl = Qt::ControlModifier;
constexpr auto Alt = Qt::AltModifier;
constexpr auto Shift = Qt::ShiftModifier;
constexpr auto Keypad = Qt::KeypadModifier;

const QByteArray kAppCursor = "\x1b[?1h";
const QByteArray kAppKeypad = "\x1b=";

struct KeyCase {
    const char* name;
    QByteArray modes;  // output fed first, to switch the terminal's modes
    int key;
    Qt::KeyboardModifiers mods;
    QString text;
    QByteArray expected;
};

const std::vector<KeyCase>& keyCases() {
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

TEST(TerminalKeys, KeysSendXtermBytes) {
    for (const KeyCase& c : keyCases()) {
        SCOPED_TRACE(c.name);
        TerminalView view;
        if (!c.modes.isEmpty()) feedAndParse(view, c.modes);
        Sent sent(view);
        key(view, c.key, c.mods, c.text);
        ASSERT_EQ(sent.items.size(), 1u);
        EXPECT_EQ(sent.items[0].first.toHex(' '), c.expected.toHex(' '));
        EXPECT_EQ(sent.items[0].second, TerminalInputOrigin::keyboard);
    }
}

TEST(TerminalKeys, LoneModifiersSendNothing) {
    TerminalView view;
    Sent sent(view);
    for (int k : {Qt::Key_Shift, Qt::Key_Control, Qt::Key_Alt, Qt::Key_Meta, Qt::Key_CapsLock})
        key(view, k);
    EXPECT_TRUE(sent.items.empty());
}

TEST(TerminalKeys, ShortcutsAreTakenByTheView) {
    TerminalView view;
    Sent sent(view);
    int copies = 0, pastes = 0;
    QObject::connect(&view, &TerminalView::copyRequested, [&] { ++copies; });
    QObject::connect(&view, &TerminalView::pasteRequested, [&] { ++pastes; });
    feedAndParse(view, "one\r\ntwo");

    key(view, Qt::Key_C, Ctrl | Shift, "C");
    key(view, Qt::Key_V, Ctrl | Shift, "V");
    key(view, Qt::Key_V, Ctrl | Shift, "V");  // a key repeat counts again
    EXPECT_EQ(copies, 1);
    EXPECT_EQ(pastes, 2);
    EXPECT_FALSE(view.hasSelection());
    key(view, Qt::Key_A, Ctrl | Shift, "A");
    EXPECT_TRUE(view.hasSelection());
    EXPECT_EQ(view.selectedText(), QStringLiteral("one\ntwo") + QString(22, u'\n'));
    EXPECT_TRUE(sent.items.empty());
}

TEST(TerminalKeys, TheHookSeesEveryKeyFirst) {
    TerminalView view;
    Sent sent(view);
    std::vector<int> seen;
    view.keyHook = [&](QKeyEvent* event) {
        seen.push_back(event->key());
        return event->key() == Qt::Key_Tab && (event->modifiers() & Qt::ControlModifier);
    };
    int copies = 0;
    QObject::connect(&view, &TerminalView::copyRequested, [&] { ++copies; });
    key(view, Qt::Key_Tab, Ctrl);
    key(view, Qt::Key_C, Ctrl | Shift, "C");
    key(view, Qt::Key_B, None, "b");
    EXPECT_EQ(seen, (std::vector<int>{Qt::Key_Tab, Qt::Key_C, Qt::Key_B}));
    EXPECT_EQ(copies, 1);
    EXPECT_EQ(sent.all(), "b");  // the Ctrl+Tab the hook took went nowhere else
}

TEST(TerminalKeys, TabReachesTheProgramNotTheFocusChain) {
    QWidget window;
    auto* view = new TerminalView(&window);
    auto* other = new TerminalView(&window);
    other->move(0, 500);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    view->setFocus();
    settle();
    Sent sent(*view);
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier, "\t");
    QApplication::sendEvent(view, &tab);
    EXPECT_EQ(sent.all(), "\t");
    EXPECT_TRUE(view->hasFocus());
}

TEST(TerminalKeys, ReadOnlySendsNothingButShortcutsWork) {
    TerminalView view;
    view.setReadOnly(true);
    EXPECT_TRUE(view.isReadOnly());
    Sent sent(view);
    int copies = 0;
    QObject::connect(&view, &TerminalView::copyRequested, [&] { ++copies; });
    key(view, Qt::Key_A, None, "a");
    key(view, Qt::Key_Up);
    key(view, Qt::Key_Return, None, "\r");
    view.paste(QStringLiteral("pasted"));
    feedAndParse(view, "\x1b[6n\x1b[c");  // queries are not answered either
    key(view, Qt::Key_C, Ctrl | Shift, "C");
    EXPECT_TRUE(sent.items.empty());
    EXPECT_EQ(copies, 1);

    view.setReadOnly(false);
    key(view, Qt::Key_A, None, "a");
    EXPECT_EQ(sent.all(), "a");
}

TEST(TerminalKeys, ShiftPageKeysScrollTheScrollbackAndTypingReturns) {
    TerminalView view;
    Sent sent(view);
    QByteArray lines;
    for (int i = 0; i < 100; ++i) lines += "line " + QByteArray::number(i) + "\r\n";
    feedAndParse(view, lines);
    ASSERT_EQ(view.scrollbackSize(), 100 - 23);

    key(view, Qt::Key_PageUp, Shift);
    EXPECT_EQ(view.scrolledBack(), 23);
    key(view, Qt::Key_PageUp, Shift);
    key(view, Qt::Key_PageUp, Shift);
    key(view, Qt::Key_PageUp, Shift);
    EXPECT_EQ(view.scrolledBack(), 77);  // not past the oldest line
    key(view, Qt::Key_PageDown, Shift);
    EXPECT_EQ(view.scrolledBack(), 77 - 23);
    EXPECT_TRUE(sent.items.empty());

    key(view, Qt::Key_X, None, "x");
    EXPECT_EQ(view.scrolledBack(), 0);
    EXPECT_EQ(sent.all(), "x");
}

// The screen applies the key bar's latches to keyboard input only and drops answers during
// history replay, so every byte the view sends says where it came from.
TEST(TerminalKeys, EveryByteSentCarriesItsOrigin) {
    struct Case {
        const char* name;
        QByteArray modes;
        std::function<void(TerminalView&)> action;
        QByteArray bytes;
        TerminalInputOrigin origin;
    };
    const Case cases[] = {
        {"typed letter", {}, [](TerminalView& v) { key(v, Qt::Key_A, None, "a"); }, "a",
         TerminalInputOrigin::keyboard},
        {"cursor key", kAppCursor, [](TerminalView& v) { key(v, Qt::Key_Left); }, "\x1bOD",
         TerminalInputOrigin::keyboard},
        {"mouse report", "\x1b[?1000h\x1b[?1006h",
         [](TerminalView& v) {
             mouse(v, QEvent::MouseButtonPress, cellPoint(v, 2, 1), Qt::LeftButton, Qt::LeftButton);
         },
         "\x1b[<0;3;2M", TerminalInputOrigin::keyboard},
        {"paste", {}, [](TerminalView& v) { v.paste(QStringLiteral("ls\n")); }, "ls\r",
         TerminalInputOrigin::paste},
        {"bracketed paste", "\x1b[?2004h", [](TerminalView& v) { v.paste(QStringLiteral("x")); },
         "\x1b[200~x\x1b[201~", TerminalInputOrigin::paste},
        {"answer to a status query", {}, [](TerminalView& v) { feedAndParse(v, "\x1b[5n"); },
         "\x1b[0n", TerminalInputOrigin::reply},
        {"answer to a device attributes query", {},
         [](TerminalView& v) { feedAndParse(v, "\x1b[c"); }, "\x1b[?1;2c",
         TerminalInputOrigin::reply},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalView view;
        layOut(view, 20, 5);
        if (!c.modes.isEmpty()) feedAndParse(view, c.modes);
        Sent sent(view);
        c.action(view);
        ASSERT_EQ(sent.items.size(), 1u);
        EXPECT_EQ(sent.items[0].first.toHex(' '), c.bytes.toHex(' '));
        EXPECT_EQ(sent.items[0].second, c.origin);
    }
}
