// The agent's fg frames: a frame that names no program leaves the foreground absent and
// reaches nobody as a program name.

#include "session_test_support.h"

using namespace ostrel;
using namespace ostrel::test;

TEST_F(SessionTest, ForegroundFrameWithoutANameIsNoProgram) {
    Sshd* sshd = startServer();
    sshd->setAgentKnob(QStringLiteral("fg_bare"), QStringLiteral("1"));
    sshd->setAgentKnob(QStringLiteral("tmux_prefix"), QStringLiteral("C-a"));
    sshd->setAgentKnob(QStringLiteral("notice"), QStringLiteral("after the fg frame"));
    QStringList foreground, notices;
    AgentSessionOptions options;
    options.deviceId = QStringLiteral("abcdefghijkl");
    options.cmd = QStringLiteral("read x");
    options.onForeground = [&](const QString& name) { foreground << name; };
    options.onNotice = [&](const QString& text) { notices << text; };
    auto session = AgentSession::create(connectTo(*sshd), testNotices(), options);
    session->start();
    ASSERT_TRUE(waitUntil([&] { return !notices.isEmpty(); }));  // sent after the fg frame
    EXPECT_TRUE(foreground.isEmpty()) << foreground.join(u',').toStdString();
    EXPECT_FALSE(session->foreground());
    EXPECT_EQ(session->tmuxPrefix(), QStringLiteral("C-a"));
    waitFor(session->close());
}
