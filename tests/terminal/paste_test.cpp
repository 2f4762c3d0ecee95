// Pasted text: sanitised, line ends as CR, bracketed only when the program asked.

#include "terminal_test_support.h"

using namespace ostrel;
using namespace ostrel::test;

// Line feeds become carriage returns in both modes, as if Return had been pressed. Only the ESC of
// an embedded end marker is removed, so its "[201~" arrives as plain text and the real marker
// stays the last one.
TEST(TerminalPaste, BracketedOnlyWhenTheProgramAskedForIt) {
    struct Case {
        const char* name;
        QByteArray modes;
        QString text;
        QByteArray expected;
    } cases[] = {
        {"without bracketed paste", {}, "echo a\necho b\n", "echo a\recho b\r"},
        {"with bracketed paste", "\x1b[?2004h", "echo a\necho b\n",
         "\x1b[200~echo a\recho b\r\x1b[201~"},
        {"bracketed paste turned off again", "\x1b[?2004h\x1b[?2004l", "x\n", "x\r"},
        {"an injected end of paste is defused", "\x1b[?2004h", "a\x1b[201~b",
         "\x1b[200~a[201~b\x1b[201~"},
        {"UTF-8", {}, QString::fromUtf8("中文"), "\xe4\xb8\xad\xe6\x96\x87"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalView view;
        if (!c.modes.isEmpty()) feedAndParse(view, c.modes);
        Sent sent(view);
        view.paste(c.text);
        ASSERT_EQ(sent.items.size(), 1u);
        EXPECT_EQ(sent.items[0].first, c.expected);
        EXPECT_EQ(sent.items[0].second, TerminalInputOrigin::paste);
    }
}

// Bracketed mode is on so that an empty result would show up as a bare pair of markers; nothing at
// all may be sent.
TEST(TerminalPaste, NothingLeftAfterSanitisingSendsNothing) {
    TerminalView view;
    feedAndParse(view, "\x1b[?2004h");
    Sent sent(view);
    view.paste(QStringLiteral("\x1b\x1b\x07"));
    view.paste(QString());
    EXPECT_TRUE(sent.items.empty());
}

TEST(TerminalPaste, PastingReturnsToTheLiveScreen) {
    TerminalView view;
    QByteArray lines;
    for (int i = 0; i < 60; ++i) lines += "line\r\n";
    feedAndParse(view, lines);
    // Sixty lines overflow the default screen, which gives the page key some history to scroll
    // into; otherwise the final check would hold without the paste doing anything.
    key(view, Qt::Key_PageUp, Qt::ShiftModifier);
    ASSERT_GT(view.scrolledBack(), 0);
    view.paste(QStringLiteral("x"));
    EXPECT_EQ(view.scrolledBack(), 0);
}
