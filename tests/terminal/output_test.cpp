// Output from the server: answers to queries (dropped during replay), strings split across
// chunks, titles, and batching under a flood.

#include <QElapsedTimer>
#include <QTimer>

#include "support/fake_clock.h"
#include "terminal_test_support.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {

struct Dropped {
    explicit Dropped(TerminalView& view) {
        QObject::connect(&view, &TerminalView::replyDropped,
                         [this](int chars) { counts.push_back(chars); });
    }
    std::vector<int> counts;
};

}  // namespace

TEST(TerminalReplies, ReplayAndLiveChunksKeepTheirOwnFlags) {
    TerminalView view;
    Sent sent(view);
    Dropped dropped(view);
    // Fed back to back and parsed in one go: only the live query is answered.
    view.feed("history \x1b[6n", true);
    view.feed("\r\nnow \x1b[6n", false);
    view.feed("\x1b[5n", true);
    parsed(view);
    ASSERT_EQ(sent.items.size(), 1u);
    EXPECT_EQ(sent.items[0].first, "\x1b[2;5R");
    EXPECT_EQ(dropped.counts, (std::vector<int>{int(strlen("\x1b[1;9R")), 4}));
}

TEST(TerminalReplies, FocusChangesAreReportedOnlyWhenAsked) {
    QWidget window;
    auto* view = new TerminalView(&window);
    auto* other = new QWidget(&window);
    other->setFocusPolicy(Qt::StrongFocus);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    view->setFocus();
    settle();
    Sent sent(*view);
    other->setFocus();
    view->setFocus();
    settle();
    EXPECT_TRUE(sent.items.empty());

    feedAndParse(*view, "\x1b[?1004h");
    other->setFocus();
    view->setFocus();
    settle();
    EXPECT_EQ(sent.all(), "\x1b[O\x1b[I");
}

TEST(TerminalOutput, AFloodIsParsedInSlicesThatLetTheWindowBreathe) {
    CountingView view;
    layOut(view, 80, 24);
    QByteArray line;
    for (int i = 0; i < 8; ++i) line += "\x1b[1;3" + QByteArray::number(i % 8) + "mcoloured\x1b[0m ";
    line += "\r\n";
    QByteArray flood;
    while (flood.size() < 12 * 1024 * 1024) flood += line;
    const int paintsBefore = view.paints;

    // A timer that should fire every 10 ms; the longest gap shows how long the UI froze.
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, longestGap = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, clock.elapsed() - last);
        last = clock.elapsed();
    });
    ticker.start(10);
    view.feed(flood);
    parsed(view);
    const qint64 elapsed = clock.elapsed();
    ticker.stop();

    EXPECT_EQ(view.rowText(22), QStringLiteral("coloured coloured coloured coloured coloured coloured "
                                               "coloured coloured"));
    EXPECT_EQ(view.scrollbackSize(), TerminalView::kScrollbackLines);
    EXPECT_LT(longestGap, 100) << "the event loop stalled";
    const int paints = view.paints - paintsBefore;
    EXPECT_GE(paints, 2);
    EXPECT_LE(paints, elapsed / 16 + 3) << "more than one paint per frame";
}

TEST(TerminalOutput, TypingEchoRepaintsOnlyTheCursorRow) {
    FakeClock clock;
    CountingView view(clock);
    layOut(view, 80, 24);
    feedAndParse(view, "$ ");
    clock.advance(std::chrono::milliseconds(40));
    view.painted = QRegion();
    feedAndParse(view, "x");
    clock.advance(std::chrono::milliseconds(40));
    settle();
    EXPECT_EQ(view.painted.boundingRect(),
              QRect(0, view.cellRect(0, 0).y(), view.width(), view.cellRect(0, 0).height()));
}
