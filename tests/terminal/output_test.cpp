// Output from the server: answers to queries (dropped during replay), strings split across
// chunks, titles, and batching under a flood.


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

namespace {

// A clock on which every look at the time costs a millisecond: work that checks the time
// as it goes appears to take time without the test waiting for any. Its timers fire when
// the test calls fireDue().
class SteppingClock final : public Clock {
public:
    TimePoint now() const override { return now_ += std::chrono::milliseconds(1); }
    TimerHandle startTimer(Duration delay, std::function<void()> fn) override {
        auto cancelled = std::make_shared<bool>(false);
        timers_.push_back({now_ + delay, std::move(fn), cancelled});
        return TimerHandle([cancelled] { *cancelled = true; });
    }
    TimePoint peek() const { return now_; }
    void fireDue() {
        std::vector<Timer> due;
        std::erase_if(timers_, [&](Timer& timer) {
            if (*timer.cancelled) return true;
            if (timer.due > now_) return false;
            due.push_back(std::move(timer));
            return true;
        });
        for (Timer& timer : due)
            if (!*timer.cancelled) timer.fn();
    }

private:
    struct Timer {
        TimePoint due;
        std::function<void()> fn;
        std::shared_ptr<bool> cancelled;
    };
    mutable TimePoint now_ = TimePoint(std::chrono::hours(1000));
    std::vector<Timer> timers_;
};

}  // namespace

TEST(TerminalOutput, AFloodIsParsedInSlicesThatLetTheWindowBreathe) {
    SteppingClock clock;
    CountingView view(clock);
    layOut(view, 80, 24);
    QByteArray line;
    for (int i = 0; i < 8; ++i) line += "\x1b[1;3" + QByteArray::number(i % 8) + "mcoloured\x1b[0m ";
    line += "\r\n";
    QByteArray flood;
    while (flood.size() < 12 * 1024 * 1024) flood += line;
    const int paintsBefore = view.paints;
    const Clock::TimePoint start = clock.peek();

    // Each turn of the event loop: the time one turn held the loop is the longest the
    // window would have frozen.
    view.feed(flood);
    int turns = 0;
    Clock::Duration longestTurn{};
    while (view.pendingOutput() > 0) {
        const Clock::TimePoint before = clock.peek();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        clock.fireDue();
        longestTurn = std::max(longestTurn, std::chrono::duration_cast<Clock::Duration>(clock.peek() - before));
        ASSERT_LT(++turns, 100000) << "parsing never ends";
    }
    clock.fireDue();
    settle();
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock.peek() - start).count();

    EXPECT_EQ(view.rowText(22), QStringLiteral("coloured coloured coloured coloured coloured coloured "
                                               "coloured coloured"));
    EXPECT_EQ(view.scrollbackSize(), TerminalView::kScrollbackLines);
    EXPECT_GE(turns, 20) << "the flood was parsed in one go";
    EXPECT_LT(longestTurn, std::chrono::milliseconds(50)) << "the event loop stalled";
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
