// The compact scroll-back: exact round trips of libvterm's cells, and its memory.

#include <gtest/gtest.h>

#include <QByteArray>
#include <cstdio>
#include <string>
#include <vector>

#include "core/terminal/scrollback.h"
#include "core/terminal/terminal_emulator.h"
#include "support/coloured_lines.h"

using namespace ostrel;
using ostrel::test::colouredLine;

namespace {

// A bare libvterm screen whose lines scroll into a Scrollback, as in the view.
struct Emulator {
    explicit Emulator(Scrollback& sb, int cols = 80, int rows = 24) : scrollback(sb) {
        vt = vterm_new(rows, cols);
        vterm_set_utf8(vt, 1);
        screen = vterm_obtain_screen(vt);
        callbacks.sb_pushline = [](int c, const VTermScreenCell* cells, void* user) {
            static_cast<Emulator*>(user)->scrollback.push(c, cells);
            return 1;
        };
        vterm_screen_set_callbacks(screen, &callbacks, this);
        vterm_screen_reset(screen, 1);
    }
    ~Emulator() { vterm_free(vt); }
    void write(const QByteArray& bytes) { vterm_input_write(vt, bytes.constData(), bytes.size()); }
    VTermScreenCell cell(int row, int col) const {
        VTermScreenCell c;
        vterm_screen_get_cell(screen, {row, col}, &c);
        return c;
    }
    Scrollback& scrollback;
    VTerm* vt;
    VTermScreen* screen;
    VTermScreenCallbacks callbacks{};
};

// Default colours are described without their RGB value, which the view never uses (the
// theme's colours stand in for them).
std::string describe(const VTermColor& c) {
    char buf[64];
    if (VTERM_COLOR_IS_DEFAULT_FG(&c) || VTERM_COLOR_IS_DEFAULT_BG(&c))
        std::snprintf(buf, sizeof buf, "default%s%s", VTERM_COLOR_IS_DEFAULT_FG(&c) ? " fg" : "",
                      VTERM_COLOR_IS_DEFAULT_BG(&c) ? " bg" : "");
    else if (VTERM_COLOR_IS_INDEXED(&c))
        std::snprintf(buf, sizeof buf, "type %d index %d", c.type, c.indexed.idx);
    else
        std::snprintf(buf, sizeof buf, "type %d rgb %d,%d,%d", c.type, c.rgb.red, c.rgb.green,
                      c.rgb.blue);
    return buf;
}

void expectSameCell(const VTermScreenCell& want, const VTermScreenCell& got, int col) {
    SCOPED_TRACE("column " + std::to_string(col));
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL; ++i) {
        EXPECT_EQ(got.chars[i], want.chars[i]) << "char " << i;
        if (!want.chars[i]) break;
    }
    if (want.chars[0] == 0xFFFFFFFFu) return;  // right half of a wide cell
    EXPECT_EQ(int(got.width), int(want.width));
    EXPECT_EQ(got.attrs.bold, want.attrs.bold);
    EXPECT_EQ(got.attrs.underline, want.attrs.underline);
    EXPECT_EQ(got.attrs.italic, want.attrs.italic);
    EXPECT_EQ(got.attrs.reverse, want.attrs.reverse);
    EXPECT_EQ(got.attrs.strike, want.attrs.strike);
    EXPECT_EQ(got.attrs.blink, want.attrs.blink);
    EXPECT_EQ(describe(got.fg), describe(want.fg));
    EXPECT_EQ(describe(got.bg), describe(want.bg));
}

}  // namespace

TEST(Scrollback, LinesComeBackCellForCell) {
    const QByteArray rows[] = {
        // Colours of every kind on default and coloured backgrounds.
        "\x1b[31mred\x1b[0m \x1b[91;44mbright\x1b[0m \x1b[38;5;208;48;5;236m256\x1b[0m "
        "\x1b[38;2;1;2;3;48;2;250;251;252mrgb\x1b[0m plain",
        // Every style, and a cell the cursor skipped over.
        "\x1b[1mb\x1b[3mi\x1b[4mu\x1b[21md\x1b[0m\x1b[7mr\x1b[9ms\x1b[5mk\x1b[0m\x1b[5Cgap",
        // Wide and combined characters: CJK, emoji, e + combining acute.
        "\xe4\xb8\xad\xe6\x96\x87|\xf0\x9f\x8e\x89|e\xcc\x81|\x1b[32m\xe5\xad\x97\x1b[0m",
        // Trailing blanks that carry a background stay; plain ones are dropped.
        "text\x1b[42m      \x1b[0m",
        "\x1b[44m\x1b[K\x1b[0mwhole line blue",
        "",
    };
    for (const QByteArray& row : rows) {
        SCOPED_TRACE(row.toStdString());
        Scrollback sb(10);
        Emulator emu(sb, 40, 3);
        emu.write(row);
        std::vector<VTermScreenCell> want(40);
        for (int col = 0; col < 40; ++col) want[size_t(col)] = emu.cell(0, col);
        emu.write("\r\n\r\n\r\n");
        ASSERT_EQ(sb.size(), 1);
        std::vector<VTermScreenCell> got(40);
        sb.line(0, 40, got.data());
        for (int col = 0; col < 40; ++col) expectSameCell(want[size_t(col)], got[size_t(col)], col);

        // A narrower screen gets the line cut, a wider one blanks after it.
        std::vector<VTermScreenCell> wide(60);
        sb.line(0, 60, wide.data());
        for (int col = 40; col < 60; ++col) EXPECT_EQ(wide[size_t(col)].chars[0], 0u);

        std::vector<VTermScreenCell> popped(40);
        ASSERT_TRUE(sb.pop(40, popped.data()));
        for (int col = 0; col < 40; ++col)
            expectSameCell(want[size_t(col)], popped[size_t(col)], col);
        EXPECT_EQ(sb.size(), 0);
        EXPECT_FALSE(sb.pop(40, popped.data()));
    }
}

TEST(Scrollback, KeepsTheNewestLinesWithStableNumbers) {
    // (libvterm pushes no lines from a screen of one row: it clears it instead.)
    Scrollback sb(3);
    Emulator emu(sb, 10, 2);
    for (int i = 0; i < 11; ++i) emu.write("line " + QByteArray::number(i) + "\r\n");
    EXPECT_EQ(sb.size(), 3);
    EXPECT_EQ(sb.firstId(), 7);
    EXPECT_EQ(sb.endId(), 10);
    std::vector<VTermScreenCell> cells(10);
    sb.line(0, 10, cells.data());
    EXPECT_EQ(cells[5].chars[0], U'7');
    sb.line(2, 10, cells.data());
    EXPECT_EQ(cells[5].chars[0], U'9');
}

TEST(Scrollback, FiftyThousandColouredLinesFitInSixteenMegabytes) {
    Scrollback sb(TerminalEmulator::kScrollbackLines);
    Emulator emu(sb, 80, 24);
    for (int i = 0; i < TerminalEmulator::kScrollbackLines + 24; ++i) emu.write(colouredLine(i) + "\r\n");
    ASSERT_EQ(sb.size(), TerminalEmulator::kScrollbackLines);
    std::vector<VTermScreenCell> cells(80);
    sb.line(sb.size() - 1, 80, cells.data());
    EXPECT_NE(cells[79].chars[0], 0u);  // full 80-column lines
    const double megabytes = double(sb.memoryBytes()) / 1e6;
    std::printf("scroll-back of 50,000 lines x 80 columns: %.1f MB\n", megabytes);
    EXPECT_LE(megabytes, 16.0);
}

