// Plain sessions: a login shell or tmux over a pseudo-terminal, against a real sshd.

#include "session_test_support.h"

using namespace ostrel;
using namespace ostrel::test;

TEST_F(SessionTest, TmuxSessionComesBackAfterACutWithTheGreenLine) {
    Sshd* sshd = startSshd();
    auto session = PlainSession::create(connectTo(*sshd), testNotices(), true);
    Recorder recorder(*session);
    session->start();
    ASSERT_TRUE(waitUntil([&] { return session->state() == LinkState::connected; }));
    session->write("echo marker-$((40+2))\r");
    ASSERT_TRUE(waitUntil([&] { return recorder.all.contains("marker-42"); }))
        << recorder.all.toStdString();
    EXPECT_FALSE(recorder.all.contains("reconnected"));  // not on the first connection

    const qsizetype before = recorder.all.size();
    sshd->killConnections();
    ASSERT_TRUE(waitUntil([&] {
        return recorder.all.indexOf(statusLine(StatusColor::green, "reconnected"), before) >= 0;
    }));
    // tmux redraws the same screen: the marker typed before the cut is still there.
    ASSERT_TRUE(waitUntil([&] { return recorder.all.indexOf("marker-42", before) >= 0; }))
        << recorder.all.toStdString();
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
    EXPECT_EQ(recorder.states,
              (std::vector<LinkState>{LinkState::connected, LinkState::reconnecting,
                                      LinkState::connected}));
    session->write("exit 4\r");
    ASSERT_TRUE(waitUntil([&] { return session->state() == LinkState::ended; }));
    EXPECT_EQ(session->code(), 4);
}
