// Keys to the bytes a program in the terminal receives, and the keys the view keeps.

#include <QKeyEvent>

#include "terminal_test_support.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {

constexpr auto None = Qt::NoModifier;
constexpr auto Ctrl = Qt::ControlModifier;
constexpr auto Shift = Qt::ShiftModifier;

// Application cursor mode: with it on, Left is sent as ESC O D instead of ESC [ D.
const QByteArray kAppCursor = "\x1b[?1h";

}  // namespace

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
    // Select all takes the blank rows too: 24 rows are joined by 23 line ends, one between the two
    // words and 22 after them.
    EXPECT_EQ(view.selectedText(), QStringLiteral("one\ntwo") + QString(22, u'\n'));
    EXPECT_TRUE(sent.items.empty());
}

TEST(TerminalKeys, TheHookSeesEveryKeyFirst) {
    TerminalView view;
    Sent sent(view);
    std::vector<int> seen;
    // Returning true takes the key away from the view; false lets it go on to the shortcuts and
    // then to the program. Ctrl+Tab is the one key taken here, so the copy shortcut and the letter
    // must still work after the hook has seen them.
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

// A second focusable view gives Tab somewhere to go, so keeping the focus proves something. The
// event goes through sendEvent because QWidget handles Tab for focus changes in its general event
// handler, before keyPressEvent.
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

    // The same view is switched back, so the single "a" also shows that keys, paste and answers
    // held back while read-only were dropped, not queued for later.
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
    // The last line end leaves the cursor on an empty row, so the 24-row screen holds 23 of the
    // 100 lines and 77 have scrolled off.
    ASSERT_EQ(view.scrollbackSize(), 100 - 23);

    key(view, Qt::Key_PageUp, Shift);
    // A page is one row less than the screen, so one row of the old page stays in sight. Four
    // pages would be 92 rows, which the 77 rows of history cut short.
    EXPECT_EQ(view.scrolledBack(), 23);
    key(view, Qt::Key_PageUp, Shift);
    key(view, Qt::Key_PageUp, Shift);
    key(view, Qt::Key_PageUp, Shift);
    EXPECT_EQ(view.scrolledBack(), 77);  // not past the oldest line
    key(view, Qt::Key_PageDown, Shift);
    EXPECT_EQ(view.scrolledBack(), 77 - 23);
    EXPECT_TRUE(sent.items.empty());

    key(view, Qt::Key_X, None, "x");
    // A typed key both jumps back to the live screen and reaches the program; the scrolling keys
    // before it sent nothing.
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
             // Cells count from 0 here and from 1 in the report, so column 2, row 1 becomes 3;2.
             // The leading 0 is the left button and the final M a press. Mouse reports count as
             // keyboard input.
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
        // Modes are set before the recorder is attached, so the list holds just what the action
        // itself causes.
        if (!c.modes.isEmpty()) feedAndParse(view, c.modes);
        Sent sent(view);
        c.action(view);
        // The whole sequence has to arrive in one signal: a bracketed paste split into start, text
        // and end would fail here. The assertion also guards the indexing below.
        ASSERT_EQ(sent.items.size(), 1u);
        // Compared as hex so that a failure shows control bytes such as ESC as 1b.
        EXPECT_EQ(sent.items[0].first.toHex(' '), c.bytes.toHex(' '));
        EXPECT_EQ(sent.items[0].second, c.origin);
    }
}
