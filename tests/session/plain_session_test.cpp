// Plain sessions: a login shell or tmux over a pseudo-terminal, against a real sshd.

#include "core/diag/diag.h"
#include "session_test_support.h"
#include "support/fake_clock.h"

using namespace ostrel;
using namespace ostrel::test;
using namespace std::chrono_literals;

TEST_F(SessionTest, TmuxSessionComesBackAfterACutWithTheGreenLine) {
    Sshd* sshd = startSshd();
    auto session = PlainSession::create(connectTo(*sshd), testNotices(), true);
    Recorder recorder(*session);
    session->start();
    ASSERT_TRUE(waitUntil([&] { return session->state() == LinkState::connected; }));
    // The terminal echoes the typed line with the sum unevaluated, so "marker-42" can appear only
    // once the shell has run it. The carriage return stands for the Enter key.
    session->write("echo marker-$((40+2))\r");
    ASSERT_TRUE(waitUntil([&] { return recorder.all.contains("marker-42"); }))
        << recorder.all.toStdString();
    EXPECT_FALSE(recorder.all.contains("reconnected"));  // not on the first connection

    // Searches after the cut start here; otherwise the marker printed earlier would satisfy the
    // second wait.
    const qsizetype before = recorder.all.size();
    sshd->killConnections();
    ASSERT_TRUE(waitUntil([&] {
        return recorder.all.indexOf(statusLine(StatusColor::green, "reconnected"), before) >= 0;
    }));
    // tmux redraws the same screen: the marker typed before the cut is still there.
    ASSERT_TRUE(waitUntil([&] { return recorder.all.indexOf("marker-42", before) >= 0; }))
        << recorder.all.toStdString();
    // Unlike the cut, a shell that exits by itself ends the session instead of starting a
    // reconnect.
    session->write("exit\r");
    ASSERT_TRUE(waitUntil([&] { return session->state() == LinkState::ended; }));
    EXPECT_EQ(session->code(), 0);
}

TEST_F(SessionTest, PlainShellGivesANewShellWithTheYellowLine) {
    Sshd* sshd = startSshd();
    auto session = PlainSession::create(connectTo(*sshd), testNotices(), false);
    Recorder recorder(*session);
    session->start();
    ASSERT_TRUE(waitUntil([&] { return session->state() == LinkState::connected; }));
    sshd->killConnections();
    ASSERT_TRUE(waitUntil(
        [&] { return recorder.all.contains(statusLine(StatusColor::yellow, "new shell")); }));
    // The initial connecting state is not reported, and the second connected must already have
    // been by the time the yellow line is seen.
    EXPECT_EQ(recorder.states,
              (std::vector<LinkState>{LinkState::connected, LinkState::reconnecting,
                                      LinkState::connected}));
    // A code other than 0 shows that the shell's own exit code is passed on.
    session->write("exit 4\r");
    ASSERT_TRUE(waitUntil([&] { return session->state() == LinkState::ended; }));
    EXPECT_EQ(session->code(), 4);
}

TEST_F(SessionTest, LoginWithoutAChannelKeepsTheGrowingPauses) {
    // The server takes the login but refuses every shell.
    SshdOptions serverOptions;
    serverOptions.extraConfig = QStringLiteral("Match all\n    MaxSessions 0");
    Sshd* sshd = startSshd(serverOptions);
    // Only the pauses run on fake time; the logins to the server take real time, during which this
    // clock stands still.
    FakeClock clock;
    std::vector<Clock::TimePoint> times;
    ConnectAction connect = connectTo(*sshd);
    auto session = PlainSession::create(
        [&] {
            times.push_back(clock.now());
            return connect();
        },
        testNotices(), false, clock);
    // The loop below counts log lines from the start of the log, so earlier ones must be gone
    // before the session starts.
    Diag::instance().resetForTesting();
    session->start();
    for (std::size_t runs = 1; runs <= 4; ++runs) {
        // The run has failed once this is logged, and the pause has begun.
        ASSERT_TRUE(waitUntil([&] {
            return logText().count(QStringLiteral("connect/run error")) == static_cast<qsizetype>(runs);
        })) << logText().toStdString();
        // Small steps that stop at the next attempt, up to 20 s in all. Overshoot would be added
        // to the next gap: a jump of 1 s over the 500 ms pause would start the following one 500
        // ms late, giving 1500 instead of 1000.
        for (int step = 0; step < 200 && times.size() == runs; ++step) {
            clock.advance(100ms);
            settle();
        }
        ASSERT_EQ(times.size(), runs + 1);
    }
    std::vector<long> gaps;
    for (std::size_t i = 1; i < times.size(); ++i)
        gaps.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(times[i] - times[i - 1]).count());
    // If a successful login reset the pause, each gap would be 500.
    EXPECT_EQ(gaps, (std::vector<long>{500, 1000, 2000, 4000}));
    EXPECT_EQ(session->state(), LinkState::reconnecting);  // a connection was made, if no shell
    waitFor(session->close());
}
