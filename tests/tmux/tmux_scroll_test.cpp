// The wheel inside tmux, step by step on a fake clock: the prefix keys, the command line
// that starts tmux, the decision table, the pace of the steps, and the gate that keeps
// input out of copy mode and out of tmux's command prompt.

#include <gtest/gtest.h>

#include "core/terminal/tmux_scroll.h"
#include "support/fake_clock.h"

using namespace ostrel;
using namespace ostrel::test;
using namespace std::chrono_literals;

namespace {

const QByteArray kUp = QByteArrayLiteral("\x1b[1;5A");
const QByteArray kDown = QByteArrayLiteral("\x1b[1;5B");

QByteArray at(const char* prefix, const char* command) {
    return QByteArray(prefix) + ':' + QByteArray(command) + '\r';
}

// A TmuxScroll whose writes are recorded with the fake time they were made at.
struct Harness {
    Harness() {
        TmuxScroll::Hooks hooks;
        hooks.write = [this](const QByteArray& bytes) {
            written += bytes;
            times.push_back({clock.now(), bytes});
        };
        hooks.foreground = [this] { return foreground; };
        hooks.prefix = [this] { return prefix; };
        tmux = std::make_unique<TmuxScroll>(std::move(hooks), clock);
    }
    Clock::Duration since(Clock::TimePoint start, int index) const {
        return std::chrono::duration_cast<Clock::Duration>(times.at(static_cast<std::size_t>(index)).first - start);
    }

    FakeClock clock;
    QByteArray written;
    std::vector<std::pair<Clock::TimePoint, QByteArray>> times;
    std::optional<QString> foreground;
    QString prefix = QStringLiteral("C-b");
    std::unique_ptr<TmuxScroll> tmux;
};

}  // namespace

TEST(TmuxPrefixKey, EncodesWhatTmuxNotationNames) {
    struct Row {
        const char* prefix;
        std::optional<QByteArray> bytes;
    };
    const Row rows[] = {
        {"C-a", QByteArray("\x01")},
        {"  c-b ", QByteArray("\x02")},
        {"C-Space", QByteArray(1, '\0')},
        {"c-@", QByteArray(1, '\0')},
        {"`", QByteArray("`")},
        {"M-a", QByteArray("\x1b" "a")},  // once typed into the shell as "a:copy-mode"
        {"C-M-b", QByteArray("\x1b\x02")},
        {"F1", std::nullopt},
        {"C-1", std::nullopt},
        {"S-Up", std::nullopt},
        {"", std::nullopt},
    };
    for (const Row& row : rows)
        EXPECT_EQ(tmuxPrefixKey(QString::fromUtf8(row.prefix)), row.bytes) << row.prefix;
}

TEST(TypedLine, NoticesTmuxStartedFromTheCommandLine) {
    struct Row {
        const char* typed;
        bool tmux;
    };
    const Row rows[] = {
        {"tmux\r", true},
        {"  sudo tmux attach\r", true},
        {"tmuxinator\r", false},
        {"tmuz\x7fx\r", true},      // corrected with Backspace
        {"tmux\x03\r", false},      // Ctrl+C dropped the line
        {"vim\rtmux a\n", true},    // the last line entered counts
        {"tmux\rvim\r", false},
    };
    for (const Row& row : rows) {
        TypedLine line;
        line.track(QString::fromUtf8(row.typed));
        EXPECT_EQ(line.typedTmux(), row.tmux) << row.typed;
    }
}

TEST(WheelMeansTmux, FollowsTheDecisionTable) {
    struct Row {
        const char* altScroll;
        std::optional<QString> foreground;
        bool typedTmux, alternate, agent, hostTmux, tmux;
    };
    const auto fg = [](const char* name) { return std::optional<QString>(QString::fromUtf8(name)); };
    const Row rows[] = {
        {"tmux", fg("vim"), false, false, true, false, true},
        {"auto", fg("tmux: client"), false, false, true, false, true},
        {"auto", fg("vim"), true, true, true, true, false},  // a known program wins
        {"auto", std::nullopt, true, true, false, false, true},
        {"auto", std::nullopt, true, false, false, false, false},
        {"auto", std::nullopt, false, true, false, true, true},  // plain host with its tmux flag
        {"auto", std::nullopt, false, true, true, true, false},  // the flag means nothing for agents
        {"auto", std::nullopt, false, true, false, false, false},
        {"mouse", fg("tmux"), true, true, false, true, false},
        {"arrows", fg("tmux"), true, true, false, true, false},
    };
    for (const Row& row : rows) {
        WheelContext context{QString::fromUtf8(row.altScroll), row.foreground, row.typedTmux, row.alternate,
                             row.agent, row.hostTmux};
        EXPECT_EQ(wheelMeansTmux(context), row.tmux)
            << row.altScroll << " fg=" << row.foreground.value_or(QString()).toStdString() << " typed=" << row.typedTmux
            << " alt=" << row.alternate << " agent=" << row.agent << " hostTmux=" << row.hostTmux;
    }
}

TEST(TmuxScroll, StepsDuringEnteringFollowCopyModeFortyMillisecondsApart) {
    Harness h;
    const Clock::TimePoint start = h.clock.now();
    h.tmux->scroll(true);
    h.tmux->scroll(true);
    h.tmux->scroll(true);
    EXPECT_EQ(h.written, QByteArray("\x02:"));
    EXPECT_EQ(h.tmux->pending(), 3);
    h.clock.advance(1s);
    EXPECT_EQ(h.written, at("\x02", "copy-mode") + kUp + kUp + kUp);
    EXPECT_EQ(h.tmux->depth(), 3);
    ASSERT_EQ(h.times.size(), 5u);
    EXPECT_EQ(h.since(start, 1), 250ms);
    EXPECT_EQ(h.since(start, 2), 440ms);  // 150 ms for the command, then the pace
    EXPECT_EQ(h.since(start, 3), 480ms);
    EXPECT_EQ(h.since(start, 4), 520ms);
}

TEST(TmuxScroll, BackToDepthZeroCancelsAfterTheLastStep) {
    Harness h;
    h.tmux->scroll(true);
    h.clock.advance(1s);
    h.tmux->scroll(true);
    h.tmux->scroll(false);
    h.tmux->scroll(false);
    EXPECT_EQ(h.tmux->depth(), 0);
    h.clock.advance(2s);
    EXPECT_EQ(h.written, at("\x02", "copy-mode") + kUp + kUp + kDown + kDown + at("\x02", "send-keys -X cancel"));
    EXPECT_TRUE(h.tmux->idle());
}

TEST(TmuxScroll, TypingInCopyModeLeavesItFirst) {
    Harness h;
    h.tmux->scroll(true);
    h.tmux->scroll(true);
    h.clock.advance(1s);
    h.written.clear();
    h.tmux->input("l");
    h.tmux->input("s");
    EXPECT_EQ(h.written, QByteArray("\x02:"));  // the prompt is open: the letters wait
    h.clock.advance(1s);
    EXPECT_EQ(h.written, at("\x02", "send-keys -X cancel") + "ls");
    h.tmux->input("\r");
    EXPECT_EQ(h.written.right(1), "\r");  // idle again: straight through
}

// Input while "copy-mode" is being typed at tmux's prompt used to be spliced into it.
TEST(TmuxScroll, InputDuringEnteringWaitsForCopyModeAndItsLeave) {
    Harness h;
    h.tmux->scroll(true);
    h.clock.advance(100ms);
    h.tmux->input("echo a");    // prompt open
    h.clock.advance(200ms);
    h.tmux->input("b\r");       // command typed, not yet run
    h.clock.advance(2s);
    EXPECT_EQ(h.written, at("\x02", "copy-mode") + kUp + at("\x02", "send-keys -X cancel") + "echo ab\r");
    EXPECT_EQ(h.tmux->depth(), 0);
}

// Up and down while entering cancel out: tmux is in copy mode all the same.
TEST(TmuxScroll, CancelledPendingStepsStillLeaveCopyMode) {
    for (int downs : {1, 2}) {
        Harness h;
        h.tmux->scroll(true);
        for (int i = 0; i < downs; ++i) h.tmux->scroll(false);
        h.clock.advance(2s);
        EXPECT_EQ(h.written, at("\x02", "copy-mode") + at("\x02", "send-keys -X cancel")) << downs;
        EXPECT_EQ(h.tmux->depth(), 0);
        EXPECT_TRUE(h.tmux->idle());
    }
}

TEST(TmuxScroll, MetaPrefixIsTypedWithEscapeAndAnUntypeablePrefixLeavesTheWheelAlone) {
    Harness meta;
    meta.prefix = QStringLiteral("M-a");
    meta.tmux->scroll(true);
    meta.clock.advance(1s);
    EXPECT_EQ(meta.written, at("\x1b" "a", "copy-mode") + kUp);

    Harness none;
    none.prefix = QStringLiteral("F5");
    none.tmux->scroll(true);
    none.clock.advance(1s);
    EXPECT_TRUE(none.written.isEmpty());
    EXPECT_EQ(none.tmux->depth(), 0);
    none.tmux->input("x");
    EXPECT_EQ(none.written, "x");
}

TEST(TmuxScroll, WhenTmuxIsGoneNothingIsTypedAndInputGoesStraight) {
    Harness h;
    h.tmux->scroll(true);
    h.clock.advance(1s);
    ASSERT_EQ(h.tmux->depth(), 1);
    h.written.clear();
    h.foreground = QStringLiteral("vim");
    h.tmux->input(":q\r");
    EXPECT_EQ(h.written, ":q\r");
    EXPECT_EQ(h.tmux->depth(), 0);
    h.tmux->scroll(true);  // the decision is the screen's; copy-mode itself is skipped too
    h.clock.advance(1s);
    EXPECT_EQ(h.written, ":q\r");
}

TEST(TmuxScroll, TerminalAnswersWaitOnlyWhileThePromptIsOpen) {
    Harness h;
    h.tmux->scroll(true);
    h.tmux->reply("\x1b[?1;2c");
    EXPECT_EQ(h.written, QByteArray("\x02:"));
    h.clock.advance(1s);
    EXPECT_EQ(h.written, at("\x02", "copy-mode") + "\x1b[?1;2c" + kUp);
    h.tmux->reply("\x1b[I");
    EXPECT_EQ(h.written.right(3), "\x1b[I");
    EXPECT_EQ(h.tmux->depth(), 1);  // answers do not leave copy mode
}
