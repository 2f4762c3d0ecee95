// How the view scrolls through the scroll-back.

#include <QWheelEvent>

#include "terminal_test_support.h"
#include "support/coloured_lines.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Sends one wheel event over column 10, row 5. Qt counts 120 units to a notch, so 2 notches give
// an angle delta of 240. Positive notches scroll back, negative ones scroll towards the newest
// output.
void wheel(TerminalView& view, int notches, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    const QPointF pos = view.cellRect(10, 5).center();
    QWheelEvent event(pos, view.mapToGlobal(pos), QPoint(), QPoint(0, notches * 120),
                      Qt::NoButton, mods, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&view, &event);
}

}  // namespace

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
    // The offset counts rows up from the live screen, so it has to grow by the ten rows that
    // arrived for the same lines to stay in view. The image comparison then proves that no pixel
    // moved.
    EXPECT_EQ(view.scrolledBack(), back + 10);
    EXPECT_EQ(view.grab().toImage(), before);

    wheel(view, -1);
    EXPECT_EQ(view.scrolledBack(), back + 10 - QApplication::wheelScrollLines());
    // Both overshoots must stop at the ends: far too many notches down end at 0, and 1000 up end
    // at the oldest line.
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
    // Columns and rows change together, so one signal with both values is expected, not one for
    // each direction.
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
    // The 100 lines overflow the alternate screen, yet none may be stored.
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
        // A case expects either bytes here or steps in the fallback, not both; the empty one
        // proves that the other route stayed unused.
        QByteArray sent;
        std::vector<int> fallback;
    };
    // Arrow keys and fallback steps scale with this desktop setting, so the expectations are built
    // from it. Mouse reports don't: two notches give two reports, with the pointer's cell counted
    // from 1, so column 10, row 5 becomes 11;6.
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
        // A new view for each case keeps the modes of one case out of the next.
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
