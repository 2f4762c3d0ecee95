// Selecting with the mouse: drag, words, lines, wide characters, the scroll-back.

#include "terminal_test_support.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {

// A 40 by 10 view with a count of its selection signals. The row arithmetic in these tests rests
// on the ten rows: 30 lines leave 20 in the scroll-back.
struct Fixture {
    Fixture() {
        layOut(view, 40, 10);
        QObject::connect(&view, &TerminalView::selectionChanged, [this] { ++changes; });
    }
    TerminalView view;
    int changes = 0;
};

}  // namespace

TEST(TerminalSelection, SelectedTextTable) {
    struct Case {
        const char* name;
        QByteArray output;
        // Gestures aim at the left quarter of a cell unless told otherwise, which puts the
        // selection edge before that cell. A drag from column 0 to column 5 therefore takes
        // columns 0 to 4, "hello".
        std::function<void(TerminalView&)> gesture;
        QString expected;
    };
    // The literal is split before "cd" because c and d are hex digits and would be read as part of
    // the escape. On screen a and b take columns 0 and 1, the two wide characters 2-3 and 4-5, c
    // and d 6 and 7, the emoji 9-10 and the exclamation mark 11.
    const QByteArray wide = "ab\xe4\xb8\xad\xe6\x96\x87" "cd \xf0\x9f\x8e\x89!";  // ab中文cd 🎉!
    // Select all covers the blank rows too: its ten rows are joined by nine line breaks, six of
    // the rows being empty ones below "c".
    const Case cases[] = {
        {"drag within a line", "hello world",
         [](TerminalView& v) { drag(v, cellPoint(v, 0, 0), cellPoint(v, 5, 0)); }, "hello"},
        {"drag backwards", "hello world",
         [](TerminalView& v) { drag(v, cellPoint(v, 11, 0), cellPoint(v, 6, 0)); }, "world"},
        {"trailing spaces of each line are trimmed", "one   \x1b[41m   \x1b[0m  \r\ntwo    \r\nthree",
         [](TerminalView& v) { drag(v, cellPoint(v, 0, 0), cellPoint(v, 30, 2)); },
         "one\ntwo\nthree"},
        {"a drag past the end of the line takes the line end", "short\r\nnext",
         [](TerminalView& v) { drag(v, cellPoint(v, 2, 0), cellPoint(v, 2, 1)); }, "ort\nne"},
        {"double-click selects a word", "cd /usr/local/bin && ls -la",
         [](TerminalView& v) { doubleClick(v, cellPoint(v, 7, 0)); }, "/usr/local/bin"},
        {"double-click on punctuation selects it alone", "f(x) = 1",
         [](TerminalView& v) { doubleClick(v, cellPoint(v, 1, 0)); }, "("},
        {"triple-click selects the line", "first line\r\n  second line   \r\nthird",
         [](TerminalView& v) { tripleClick(v, cellPoint(v, 4, 1)); }, "  second line"},
        {"select all takes everything", "a\r\nb\r\n\r\nc   ",
         [](TerminalView& v) { v.selectAll(); }, "a\nb\n\nc\n\n\n\n\n\n"},
        {"wide characters count once", wide,
         [](TerminalView& v) { drag(v, cellPoint(v, 1, 0), cellPoint(v, 7, 0)); }, "b中文c"},
        {"a selection that starts on the right half of a wide cell takes it", wide,
         [](TerminalView& v) { drag(v, cellPoint(v, 3, 0), cellPoint(v, 5, 0, true)); },
         "中文"},
        {"emoji count once", wide,
         [](TerminalView& v) { drag(v, cellPoint(v, 9, 0), cellPoint(v, 12, 0)); }, "🎉!"},
        {"combining marks stay with their letter", "caf\x65\xcc\x81 ok",
         [](TerminalView& v) { drag(v, cellPoint(v, 0, 0), cellPoint(v, 4, 0)); },
         QString::fromUtf8("cafe\xcc\x81")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        feedAndParse(f.view, c.output);
        c.gesture(f.view);
        EXPECT_TRUE(f.view.hasSelection());
        EXPECT_EQ(f.view.selectedText(), c.expected);
        // A drag may signal at several of its moves, so only a lower bound holds for every
        // gesture.
        EXPECT_GE(f.changes, 1);
    }
}

TEST(TerminalSelection, AClickClearsTheSelection) {
    Fixture f;
    feedAndParse(f.view, "hello world");
    drag(f.view, cellPoint(f.view, 0, 0), cellPoint(f.view, 5, 0));
    ASSERT_TRUE(f.view.hasSelection());
    const int before = f.changes;
    // The click lands on an empty row away from the selected text and has no move between press
    // and release, so it selects nothing new.
    mouse(f.view, QEvent::MouseButtonPress, cellPoint(f.view, 2, 2), Qt::LeftButton,
          Qt::LeftButton);
    mouse(f.view, QEvent::MouseButtonRelease, cellPoint(f.view, 2, 2), Qt::LeftButton,
          Qt::NoButton);
    EXPECT_FALSE(f.view.hasSelection());
    EXPECT_EQ(f.view.selectedText(), QString());
    // Press and release together must signal the change once, not once each.
    EXPECT_EQ(f.changes, before + 1);
    EXPECT_EQ(f.view.selectionTopRow(), std::nullopt);

    drag(f.view, cellPoint(f.view, 0, 0), cellPoint(f.view, 5, 0));
    f.view.clearSelection();
    EXPECT_FALSE(f.view.hasSelection());
}

TEST(TerminalSelection, TopRowCountsFromTheLiveScreen) {
    Fixture f;
    QByteArray lines;
    for (int i = 0; i < 30; ++i) lines += "line " + QByteArray::number(i) + "\r\n";
    feedAndParse(f.view, lines.chopped(2));
    ASSERT_EQ(f.view.scrollbackSize(), 20);

    drag(f.view, cellPoint(f.view, 0, 4), cellPoint(f.view, 3, 6));
    EXPECT_EQ(f.view.selectionTopRow(), 4);
    EXPECT_EQ(f.view.selectedText(), QStringLiteral("line 24\nline 25\nlin"));

    key(f.view, Qt::Key_PageUp, Qt::ShiftModifier);  // 9 rows up
    drag(f.view, cellPoint(f.view, 0, 1), cellPoint(f.view, 7, 1));
    EXPECT_EQ(f.view.selectionTopRow(), -8);
    EXPECT_EQ(f.view.selectedText(), QStringLiteral("line 12"));

    // Dragging from the scroll-back into the live screen.
    drag(f.view, cellPoint(f.view, 0, 8), cellPoint(f.view, 7, 9));
    // Row 8 of the view is the last line of the scroll-back, 8 - 9 = -1, and row 9 is live row 0,
    // so this selection crosses the border.
    EXPECT_EQ(f.view.selectionTopRow(), -1);
    EXPECT_EQ(f.view.selectedText(), QStringLiteral("line 19\nline 20"));
}

TEST(TerminalSelection, TheSelectionStaysWithItsTextAsOutputScrolls) {
    Fixture f;
    feedAndParse(f.view, "first\r\ntarget\r\nthird");
    drag(f.view, cellPoint(f.view, 0, 1), cellPoint(f.view, 6, 1));
    ASSERT_EQ(f.view.selectedText(), QStringLiteral("target"));
    QByteArray more;
    for (int i = 0; i < 12; ++i) more += "\r\nmore";
    feedAndParse(f.view, more);
    EXPECT_EQ(f.view.selectedText(), QStringLiteral("target"));
    // Three rows and twelve more make 15, five more than fit. The target started on row 1 and
    // moves up by those five, to -4.
    EXPECT_EQ(f.view.selectionTopRow(), 1 - 5);
}

TEST(TerminalSelection, SelectAllOnTheAlternateScreenTakesOnlyThatScreen) {
    Fixture f;
    // The main screen gets more than its ten rows first, so there is a history that select all
    // could wrongly include. The cursor goes home before the text, which puts it on row 0.
    feedAndParse(f.view, "history\r\n" + QByteArray("x\r\n").repeated(20) + "\x1b[?1049h\x1b[Hfull screen");
    f.view.selectAll();
    EXPECT_EQ(f.view.selectionTopRow(), 0);
    // Trimming removes the line breaks that the blank rows below the text add.
    EXPECT_EQ(f.view.selectedText().trimmed(), QStringLiteral("full screen"));
    // Leaving the alternate screen drops a selection of what it showed.
    feedAndParse(f.view, "\x1b[?1049l");
    EXPECT_FALSE(f.view.hasSelection());
}

TEST(TerminalSelection, ProgramsThatReadTheMouseGetIt_ShiftSelects) {
    Fixture f;
    feedAndParse(f.view, "\x1b[?1000h\x1b[?1006hsome text");
    Sent sent(f.view);
    drag(f.view, cellPoint(f.view, 0, 0), cellPoint(f.view, 4, 0));
    EXPECT_FALSE(f.view.hasSelection());
    // Mode 1000 reports presses and releases but no motion, so the two moves of the drag send
    // nothing. Cells count from 1, and the final M or m tells press from release: column 4 is
    // released as 5.
    EXPECT_EQ(sent.all(), "\x1b[<0;1;1M\x1b[<0;5;1m");
    // Mouse reports carry the same origin as typed keys.
    EXPECT_EQ(sent.items[0].second, TerminalInputOrigin::keyboard);

    // Emptied so that the next check sees only what the Shift drag sends.
    sent.items.clear();
    drag(f.view, cellPoint(f.view, 0, 0), cellPoint(f.view, 4, 0), Qt::ShiftModifier);
    EXPECT_TRUE(sent.items.empty());
    EXPECT_EQ(f.view.selectedText(), QStringLiteral("some"));
}

TEST(TerminalSelection, OutputDuringADragKeepsTheLinesUnderThePointer_ALostReleaseEndsIt) {
    Fixture f;
    QByteArray lines;
    for (int i = 0; i < 30; ++i) lines += "line " + QByteArray::number(i) + "\r\n";
    feedAndParse(f.view, lines);
    const QString target = f.view.rowText(4);
    mouse(f.view, QEvent::MouseButtonPress, cellPoint(f.view, 0, 4), Qt::LeftButton, Qt::LeftButton);
    // This move with the button held starts the drag, so the output that follows arrives in the
    // middle of it.
    mouse(f.view, QEvent::MouseMove, cellPoint(f.view, 3, 4), Qt::NoButton, Qt::LeftButton);
    feedAndParse(f.view, "more 1\r\nmore 2\r\n");
    EXPECT_EQ(f.view.scrolledBack(), 2);  // the view stayed on the lines it showed
    // The pointer stays on row 4. Had the view followed the output, that row would now show a line
    // two further down.
    mouse(f.view, QEvent::MouseMove, cellPoint(f.view, 7, 4, true), Qt::NoButton, Qt::LeftButton);
    EXPECT_TRUE(f.view.isSelecting());
    // The release went to another window: the next move without the button ends the drag,
    // and output moves the view again once the user is back at the bottom.
    mouse(f.view, QEvent::MouseMove, cellPoint(f.view, 7, 6), Qt::NoButton, Qt::NoButton);
    EXPECT_FALSE(f.view.isSelecting());
    // The move without the button was on row 6. The selection still ends on row 4, so that move
    // ends the drag without extending it.
    EXPECT_EQ(f.view.selectedText(), target);
    // The view is still two rows back after the drag; it follows new output only from offset 0.
    f.view.scrollBackTo(0);
    feedAndParse(f.view, "more 3\r\n");
    EXPECT_EQ(f.view.scrolledBack(), 0);
}
