// The compact scroll-back: exact round trips of libvterm's cells, its memory, and how the
// view scrolls through it.

#include <QWheelEvent>
#include <cstring>

#include "terminal_test_support.h"
#include "ui/terminal/scrollback.h"

using namespace ostrel;
using namespace ostrel::test;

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

// ls-like lines of 80 columns with a colour change every few words.
QByteArray colouredLine(int n) {
    static const char* const colours[] = {"\x1b[0m", "\x1b[1;34m", "\x1b[1;32m", "\x1b[31m",
                                          "\x1b[38;5;208m", "\x1b[38;2;120;200;80m"};
    static const char* const words[] = {"README.md", "src", "deploy.sh", "build", "main.cpp",
                                        "notes.txt"};
    QByteArray line;
    int width = 0;
    for (int i = 0; width < 80; ++i) {
        const char* word = words[(n + i) % 6];
        QByteArray w = QByteArray(word) + "  ";
        if (width + w.size() > 80) w = QByteArray(80 - width, 'x');
        line += colours[(n * 7 + i) % 6] + w + "\x1b[0m";
        width += int(w.size());
    }
    return line;
}

void wheel(TerminalView& view, int notches, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    const QPointF pos = view.cellRect(10, 5).center();
    QWheelEvent event(pos, view.mapToGlobal(pos), QPoint(), QPoint(0, notches * 120),
                      Qt::NoButton, mods, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&view, &event);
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
    Scrollback sb(TerminalView::kScrollbackLines);
    Emulator emu(sb, 80, 24);
    for (int i = 0; i < TerminalView::kScrollbackLines + 24; ++i) emu.write(colouredLine(i) + "\r\n");
    ASSERT_EQ(sb.size(), TerminalView::kScrollbackLines);
    std::vector<VTermScreenCell> cells(80);
    sb.line(sb.size() - 1, 80, cells.data());
    EXPECT_NE(cells[79].chars[0], 0u);  // full 80-column lines
    const double megabytes = double(sb.memoryBytes()) / 1e6;
    std::printf("scroll-back of 50,000 lines x 80 columns: %.1f MB\n", megabytes);
    EXPECT_LE(megabytes, 16.0);
}

TEST(TerminalScrollback, OutputWhileScrolledBackDoesNotMoveTheView) {
    TerminalView view;
    layOut(view, 80, 24);
    QByteArray lines;
    for (int i = 0; i < 100; ++i) lines += colouredLine(i) + "\r\n";
    feedAndParse(view, lines);
    wheel(view, 2);
    const int back = view.scrolledBack();
    EXPECT_EQ(back, 2 * QApplication::wheelScrollLines());
    const QImage before = view.grab().toImage();

    QByteArray more;
    for (int i = 0; i < 10; ++i) more += "new output " + QByteArray::number(i) + "\r\n";
    feedAndParse(view, more);
    EXPECT_EQ(view.scrolledBack(), back + 10);
    EXPECT_EQ(view.grab().toImage(), before);

    wheel(view, -1);
    EXPECT_EQ(view.scrolledBack(), back + 10 - QApplication::wheelScrollLines());
    wheel(view, -100);
    EXPECT_EQ(view.scrolledBack(), 0);
    wheel(view, 1000);
    EXPECT_EQ(view.scrolledBack(), view.scrollbackSize());
}

TEST(TerminalScrollback, GrowingTheViewBringsLinesBack) {
    TerminalView view;
    layOut(view, 80, 24);
    QByteArray lines;
    for (int i = 0; i < 50; ++i) lines += "line " + QByteArray::number(i) + "\r\n";
    feedAndParse(view, lines.chopped(2));
    ASSERT_EQ(view.scrollbackSize(), 26);
    EXPECT_EQ(view.rowText(0), QStringLiteral("line 26"));
    std::vector<std::pair<int, int>> sizes;
    QObject::connect(&view, &TerminalView::resized,
                     [&](int c, int r) { sizes.emplace_back(c, r); });
    layOut(view, 100, 30);
    EXPECT_EQ(sizes, (std::vector<std::pair<int, int>>{{100, 30}}));
    EXPECT_EQ(view.columns(), 100);
    EXPECT_EQ(view.rows(), 30);
    EXPECT_EQ(view.scrollbackSize(), 20);
    EXPECT_EQ(view.rowText(0), QStringLiteral("line 20"));
    EXPECT_EQ(view.rowText(29), QStringLiteral("line 49"));
}

TEST(TerminalScrollback, TheAlternateScreenKeepsNoHistory) {
    TerminalView view;
    feedAndParse(view, "main\r\n\x1b[?1049h");
    EXPECT_TRUE(view.isAlternateScreen());
    QByteArray lines;
    for (int i = 0; i < 100; ++i) lines += "alt\r\n";
    feedAndParse(view, lines);
    EXPECT_EQ(view.scrollbackSize(), 0);
    feedAndParse(view, "\x1b[?1049l");
    EXPECT_FALSE(view.isAlternateScreen());
    EXPECT_EQ(view.rowText(0), QStringLiteral("main"));
}

TEST(TerminalScrollback, WheelOnTheAlternateScreen) {
    struct Case {
        const char* name;
        QByteArray modes;
        QString altScroll;
        int notches;
        Qt::KeyboardModifiers mods;
        QByteArray sent;
        std::vector<int> fallback;
    };
    const int n = QApplication::wheelScrollLines();
    const Case cases[] = {
        {"arrows: cursor keys", {}, "arrows", 1, {}, QByteArray("\x1b[A").repeated(n), {}},
        {"arrows down", {}, "arrows", -2, {}, QByteArray("\x1b[B").repeated(2 * n), {}},
        {"arrows honour application cursor mode", "\x1b[?1h", "arrows", 1, {},
         QByteArray("\x1bOA").repeated(n), {}},
        {"other modes go to the fallback", {}, "auto", 1, {}, {}, {n}},
        {"tmux mode, down", {}, "tmux", -1, {}, {}, {-n}},
        {"a program that reports the mouse gets wheel reports", "\x1b[?1000h\x1b[?1006h",
         "arrows", 2, {}, "\x1b[<64;11;6M\x1b[<64;11;6M", {}},
        {"Shift keeps the wheel from the program", "\x1b[?1000h\x1b[?1006h", "auto", -1,
         Qt::ShiftModifier, {}, {-n}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalView view;
        layOut(view, 80, 24);
        feedAndParse(view, "\x1b[?1049h" + c.modes);
        view.setAltScroll(c.altScroll);
        std::vector<int> fallback;
        view.wheelFallback = [&](int steps) {
            fallback.push_back(steps);
            return true;
        };
        Sent sent(view);
        wheel(view, c.notches, c.mods);
        EXPECT_EQ(sent.all(), c.sent);
        EXPECT_EQ(fallback, c.fallback);
        EXPECT_EQ(view.scrolledBack(), 0);
    }
}
