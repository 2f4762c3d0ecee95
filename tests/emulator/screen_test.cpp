// The screen and its history: what the cells hold, how lines scroll into the scroll-back and
// back, the alternate screen, and the selection as a range of cells.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <vector>

#include "core/terminal/terminal_emulator.h"

using namespace ostrel;

namespace {

// Counts what the model reports.
struct Recorder : TerminalEvents {
    void lineScrolledOff() override { ++scrolledOff; }
    void lineScrolledBack() override { ++scrolledBack; }
    void alternateScreenChanged() override { ++screenSwitches; }
    void selectionChanged() override { ++selectionChanges; }
    // Totals since the recorder was attached. Nothing resets them, so a test compares the sum of
    // all events up to that point.
    int scrolledOff = 0;
    int scrolledBack = 0;
    int screenSwitches = 0;
    int selectionChanges = 0;
};

// The last line ends in CR LF too, which leaves the cursor on an empty line below: n lines take n
// + 1 rows. On a screen of 5 rows, 30 lines therefore push 31 - 5 = 26 off the top.
QByteArray numberedLines(int count) {
    QByteArray bytes;
    for (int i = 0; i < count; ++i) bytes += "line " + QByteArray::number(i) + "\r\n";
    return bytes;
}

// Takes the absolute line number, which stays the same when the line moves from the screen into
// the scroll-back. A line that has been dropped gives an empty string.
QString lineText(const TerminalEmulator& emu, qint64 line) {
    std::vector<VTermScreenCell> cells;
    emu.lineCells(line, cells);
    return cellsText(cells);
}

}  // namespace

// Feeds one byte per write, so both the colour sequence and each three-byte character are spread
// over several calls.
TEST(EmulatorScreen, SplitUtf8AndEscapeSequencesArriveWhole) {
    TerminalEmulator emu;
    const QByteArray text = "\x1b[1;31m\xe4\xb8\xad\xe6\x96\x87 ok\x1b[0m";
    for (char c : text) emu.write(QByteArray(1, c));
    EXPECT_EQ(emu.rowText(0), QString::fromUtf8("中文 ok"));
    std::vector<VTermScreenCell> cells;
    emu.lineCells(emu.liveTop(), cells);
    EXPECT_TRUE(cells[0].attrs.bold);
    // A wide character fills two columns: the first cell has the character and width 2, the second
    // holds kContinuationCell instead of a character.
    EXPECT_EQ(cells[0].width, 2);
    EXPECT_EQ(cells[1].chars[0], kContinuationCell);
}

TEST(EmulatorScreen, LinesScrollIntoTheScrollBackWithStableNumbers) {
    TerminalEmulator emu(20, 5, 10);
    Recorder events;
    emu.setEvents(&events);
    emu.write(numberedLines(30));
    EXPECT_EQ(events.scrolledOff, 26);
    EXPECT_EQ(emu.scrollback().size(), 10);
    EXPECT_EQ(emu.liveTop(), 26);
    EXPECT_EQ(emu.firstLine(), 16);
    EXPECT_EQ(lineText(emu, 16), QStringLiteral("line 16"));
    EXPECT_EQ(lineText(emu, 25), QStringLiteral("line 25"));
    EXPECT_EQ(emu.rowText(0), QStringLiteral("line 26"));
    EXPECT_EQ(lineText(emu, 15), QString());  // dropped

    // A taller screen takes lines back from the scroll-back.
    emu.resize(20, 8);
    EXPECT_EQ(events.scrolledBack, 3);
    EXPECT_EQ(emu.rowText(0), QStringLiteral("line 23"));
    EXPECT_EQ(emu.scrollback().size(), 7);
    // The recorder is declared after the emulator and so destroyed before it; detaching it first
    // leaves the emulator no dangling pointer.
    emu.setEvents(nullptr);
}

// A scroll region below the bottom of a screen that shrank made libvterm move a negative
// number of cells at the next scroll.
TEST(EmulatorScreen, AScrollRegionOutsideAShrunkScreenIsReset) {
    TerminalEmulator emu(80, 24);
    // The region is rows 10 to 12 with the cursor inside, so a screen of 3 rows leaves all of it
    // out of range.
    emu.write("\x1b[10;12r\x1b[11;1Hin the region");
    emu.resize(80, 3);
    // Goes through the operations that use the region: line feed, reverse index, inserting and
    // deleting lines, and inserting cells. The three line feeds at the end bring "last" to the
    // bottom row whatever happened before.
    emu.write("\r\nnext\x1bMq\x1b[Lr\x1b[Ms\x1b[2@\r\n\r\n\r\nlast");
    EXPECT_EQ(emu.rowText(2), QStringLiteral("last"));
}

// The x is written at row 3, column 7, and the y must land right behind it. Setting a scroll
// region moves the cursor to the top left in a VT terminal, so adjusting a region that no longer
// fits must not have that effect.
TEST(EmulatorScreen, AResizeKeepsTheCursorWhereItWas) {
    TerminalEmulator emu(80, 24);
    emu.write("\x1b[2;20r\x1b[3;7Hx");
    emu.resize(80, 10);
    emu.write("y");
    EXPECT_EQ(emu.rowText(2), QStringLiteral("      xy"));
}

// Lines written on the alternate screen do not reach the scroll-back, and the stored history stays
// untouched but out of reach: firstLine() equals liveTop() there. Entering and leaving each count
// as one switch.
TEST(EmulatorScreen, TheAlternateScreenKeepsNoHistory) {
    TerminalEmulator emu(20, 5);
    Recorder events;
    emu.setEvents(&events);
    emu.write(numberedLines(8));
    const int kept = emu.scrollback().size();
    emu.write("\x1b[?1049h");
    EXPECT_TRUE(emu.isAlternateScreen());
    emu.write(numberedLines(20));
    EXPECT_EQ(emu.scrollback().size(), kept);
    EXPECT_EQ(emu.firstLine(), emu.liveTop());
    emu.write("\x1b[?1049l");
    EXPECT_FALSE(emu.isAlternateScreen());
    EXPECT_EQ(events.screenSwitches, 2);
    emu.setEvents(nullptr);
}

// In chars mode the range excludes its end column, and the head may come before the anchor:
// columns 11 back to 6 give "world". In words and lines mode a single position grows to the word
// or line around it. Trailing blanks are trimmed from each line, even those with a background
// colour.
TEST(EmulatorSelection, RangesOfCellsGiveText) {
    struct Case {
        const char* name;
        QByteArray output;
        CellPos anchor;
        CellPos head;
        SelectMode mode;
        QString expected;
    };
    // Columns: a 0, b 1, the two wide characters 2-3 and 4-5, c 6, d 7. So 1 to 7 gives both wide
    // characters once, and a start at 3, a right half, moves back to 2. The literal is split
    // because "c" and "d" are hex digits.
    const QByteArray wide = "ab\xe4\xb8\xad\xe6\x96\x87" "cd \xf0\x9f\x8e\x89!";  // ab中文cd 🎉!
    const Case cases[] = {
        {"within a line", "hello world", {0, 0}, {0, 5}, SelectMode::chars, "hello"},
        {"backwards", "hello world", {0, 11}, {0, 6}, SelectMode::chars, "world"},
        {"trailing spaces are trimmed", "one   \x1b[41m   \x1b[0m  \r\ntwo    \r\nthree", {0, 0},
         {2, 30}, SelectMode::chars, "one\ntwo\nthree"},
        {"a word", "cd /usr/local/bin && ls -la", {0, 7}, {0, 7}, SelectMode::words, "/usr/local/bin"},
        {"punctuation alone", "f(x) = 1", {0, 1}, {0, 1}, SelectMode::words, "("},
        {"a line", "first line\r\n  second line   \r\nthird", {1, 4}, {1, 4}, SelectMode::lines,
         "  second line"},
        {"wide characters count once", wide, {0, 1}, {0, 7}, SelectMode::chars, "b中文c"},
        {"starting on the right half of a wide cell", wide, {0, 3}, {0, 6}, SelectMode::chars, "中文"},
        {"combining marks stay with their letter", "caf\x65\xcc\x81 ok", {0, 0}, {0, 4},
         SelectMode::chars, QString::fromUtf8("cafe\xcc\x81")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalEmulator emu(40, 6);
        emu.write(c.output);
        emu.select(c.anchor, c.head, c.mode);
        ASSERT_TRUE(emu.hasSelection());
        EXPECT_EQ(emu.selectedText(), c.expected);
    }
}

// In chars mode an equal anchor and head select nothing and cause no event. Repeating the same
// selection or clearing twice is not reported again, so the total is 1 after the selects and 2
// after the clears.
TEST(EmulatorSelection, ChangesAreReportedOnceAndAnEmptyRangeIsNone) {
    TerminalEmulator emu(20, 4);
    Recorder events;
    emu.setEvents(&events);
    emu.write("abc def");
    emu.select({0, 2}, {0, 2}, SelectMode::chars);
    EXPECT_FALSE(emu.hasSelection());
    EXPECT_EQ(events.selectionChanges, 0);
    emu.select({0, 0}, {0, 3}, SelectMode::chars);
    emu.select({0, 0}, {0, 3}, SelectMode::chars);
    EXPECT_EQ(events.selectionChanges, 1);
    EXPECT_EQ(emu.selection(), (CellRange{{0, 0}, {0, 3}}));
    emu.clearSelection();
    emu.clearSelection();
    EXPECT_EQ(events.selectionChanges, 2);
    emu.selectAll();
    // All four rows are taken; the three empty ones add just their line breaks.
    EXPECT_EQ(emu.selectedText(), QStringLiteral("abc def\n\n\n"));
    emu.setEvents(nullptr);
}

TEST(EmulatorSelection, StaysWithItsTextUntilItsLineLeavesTheScrollBack) {
    TerminalEmulator emu(20, 3, 5);
    Recorder events;
    emu.setEvents(&events);
    emu.write("first\r\nsecond\r\nthird");
    emu.select({1, 0}, {1, 6}, SelectMode::chars);
    emu.write("\r\n" + numberedLines(4));
    ASSERT_TRUE(emu.hasSelection());
    EXPECT_EQ(emu.selectedText(), QStringLiteral("second"));
    emu.write(numberedLines(4));
    EXPECT_FALSE(emu.hasSelection());
    // One event for making the selection and one for its loss, which must be reported although
    // nobody called clearSelection().
    EXPECT_EQ(events.selectionChanges, 2);

    // Selects on the visible screen, since switching to the alternate screen replaces what is
    // shown there and must drop the selection as well.
    emu.select({emu.liveTop(), 0}, {emu.liveTop(), 4}, SelectMode::chars);
    emu.write("\x1b[?1049h");
    EXPECT_FALSE(emu.hasSelection());
    emu.setEvents(nullptr);
}
