// Agent sessions against a real sshd with the agent stand-in: byte-exact resume across
// killed connections, the agent's errors, and its signs of life.

#include <signal.h>

#include <QRandomGenerator>
#include <iostream>

#include "core/diag/diag.h"
#include "session_test_support.h"
#include "support/fake_clock.h"

using namespace ostrel;
using namespace ostrel::test;
using namespace std::chrono_literals;

namespace {

// "seq 1 N" in batches with pauses, so the output is partly history and partly live
// whenever a connection is cut.
QString slowSeq(int batches, int perBatch) {
    return QStringLiteral(
               "i=0; while [ $i -lt %1 ]; do seq $((i*%2+1)) $(((i+1)*%2)); i=$((i+1)); sleep 0.2; "
               "done")
        .arg(batches)
        .arg(perBatch);
}

QByteArray expectedSeq(int count) {
    QByteArray out;
    out.reserve(count * 9);
    for (int i = 1; i <= count; ++i)
        out += QByteArray::number(i) + "\r\n";  // the terminal turns \n into \r\n
    return out;
}

AgentSessionOptions optionsWith(std::optional<QString> cmd) {
    AgentSessionOptions options;
    options.deviceId = QStringLiteral("abcdefghijkl");
    options.cmd = std::move(cmd);
    return options;
}

}  // namespace

TEST_F(SessionTest, ResumesByteExactAcrossTwentyKilledConnections) {
    Sshd* sshd = startServer();
    constexpr int kBatches = 100, kPerBatch = 25000;  // 2.5 million numbered lines, about 21 MB
    QStringList sessionIds;
    AgentSessionOptions options = optionsWith(slowSeq(kBatches, kPerBatch));
    options.onSession = [&](const QString& id) { sessionIds << id; };
    auto session = AgentSession::create(connectTo(*sshd), testNotices(), options);
    QByteArray received;
    int wronglyMarked = 0;
    std::uint64_t replayed = 0;
    QObject::connect(session.get(), &SessionBase::output,
                     [&](const QByteArray& chunk, bool replay) {
                         received += chunk;
                         // History is what lies before the head offset of the attach that brought
                         // it.
                         const OutputCursor& cursor = session->cursor();
                         if (replay != (cursor.offset <= cursor.headOffset)) ++wronglyMarked;
                         if (replay) replayed += chunk.size();
                     });
    session->start();

    const QByteArray expected = expectedSeq(kBatches * kPerBatch);
    // Random cut points, from a seed that is printed so a failing run can be repeated
    // (OSTREL_TEST_SEED=<seed>).
    const QByteArray given = qgetenv("OSTREL_TEST_SEED");
    const quint32 seed = given.isEmpty() ? QRandomGenerator::global()->generate() : given.toUInt();
    std::cout << "cut points from seed " << seed << std::endl;
    SCOPED_TRACE("cut points from seed " + std::to_string(seed));
    QRandomGenerator random(seed);
    std::vector<qsizetype> cuts;
    for (int i = 0; i < 20; ++i) cuts.push_back(random.bounded(expected.size() - 1));
    std::sort(cuts.begin(), cuts.end());
    int kills = 0;
    for (qsizetype cut : cuts) {
        ASSERT_TRUE(waitUntil(
            [&] { return received.size() >= cut || session->state() == LinkState::ended; },
            120000));
        if (session->state() == LinkState::ended) break;
        // Generous: on a loaded machine a reconnect can take a few paused attempts.
        ASSERT_TRUE(waitUntil([&] { return session->state() == LinkState::connected; }, 90000));
        if (sshd->killConnections() > 0) ++kills;
    }
    ASSERT_TRUE(waitUntil([&] { return session->state() == LinkState::ended; }, 180000));
    // On a loaded machine the last cuts can fall into the read that also brings the end, and
    // are then not made: most of them still are.
    EXPECT_GE(kills, 10);
    EXPECT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected) << "output differs from the command's";
    EXPECT_EQ(session->code(), 0);
    EXPECT_EQ(wronglyMarked, 0);
    EXPECT_GT(replayed, 0u);
    EXPECT_EQ(sessionIds.size(), 1);  // one session all along
}

TEST_F(SessionTest, GoneSessionWithHistoryOffStartsANewOne) {
    Sshd* sshd = startServer();
    sshd->setAgentKnob(QStringLiteral("history_off"), QStringLiteral("1"));
    QStringList ids;
    AgentSessionOptions options = optionsWith(QStringLiteral("echo fresh; sleep 30"));
    options.session = QStringLiteral("s-from-before-the-reboot");
    options.onSession = [&](const QString& id) { ids << id; };
    Diag::instance().resetForTesting();
    auto session = AgentSession::create(connectTo(*sshd), testNotices(), options);
    Recorder recorder(*session);
    session->start();
    ASSERT_TRUE(waitUntil([&] { return recorder.all.contains("fresh"); }));
    EXPECT_TRUE(
        recorder.all.startsWith(statusLine(StatusColor::yellow, QStringLiteral("history off"))));
    ASSERT_EQ(ids.size(), 1);
    EXPECT_EQ(session->session(), ids[0]);
    EXPECT_TRUE(logText().contains(QStringLiteral("HELLO session=new offset=0 80x24")));
    waitFor(session->close());
}

TEST_F(SessionTest, MissingAgentEndsWithTheRedLineWithoutRetrying) {
    Sshd* sshd = startSshd();  // no agent installed
    int attempts = 0;
    ConnectAction connect = connectTo(*sshd);
    auto session = AgentSession::create(
        [&] {
            ++attempts;
            return connect();
        },
        testNotices(), optionsWith(std::nullopt));
    Recorder recorder(*session);
    session->start();
    ASSERT_TRUE(waitUntil([&] { return session->state() == LinkState::ended; }));
    EXPECT_EQ(recorder.all, statusLine(StatusColor::red, QStringLiteral("not installed")));
    EXPECT_EQ(attempts, 1);
}

TEST_F(SessionTest, ExitAfterFramesIsALostLink) {
    Sshd* sshd = startServer();
    sshd->setAgentKnob(QStringLiteral("exit_after_welcome"), QStringLiteral("127"));
    int attempts = 0;
    ConnectAction connect = connectTo(*sshd);
    auto session = AgentSession::create(
        [&] {
            ++attempts;
            return connect();
        },
        testNotices(), optionsWith(QStringLiteral("sleep 30")));
    session->start();
    ASSERT_TRUE(waitUntil([&] { return attempts >= 2; }));
    sshd->clearAgentKnobs();
    ASSERT_TRUE(waitUntil([&] { return session->state() == LinkState::connected; }));
    waitFor(session->close());
}

TEST_F(SessionTest, OverlappingOutputIsTrimmedAndSnapshotsAreReplay) {
    Sshd* sshd = startServer();
    sshd->setAgentKnob(QStringLiteral("overlap"), QStringLiteral("7"));
    auto session = AgentSession::create(
        connectTo(*sshd), testNotices(),
        optionsWith(QStringLiteral("echo first; read x; echo second; sleep 30")));
    Recorder recorder(*session);
    session->start();
    ASSERT_TRUE(waitUntil([&] { return recorder.all.contains("first"); }));
    sshd->killConnections();
    ASSERT_TRUE(waitUntil([&] { return session->state() == LinkState::reconnecting; }));
    ASSERT_TRUE(waitUntil([&] { return session->state() == LinkState::connected; }));
    session->write("go\r");
    ASSERT_TRUE(waitUntil([&] { return recorder.all.contains("second"); }));
    EXPECT_EQ(recorder.all.count("first"), 1);  // the 7 bytes sent again were dropped

    sshd->setAgentKnob(QStringLiteral("snapshot"), QStringLiteral("1"));
    sshd->killConnections();
    ASSERT_TRUE(waitUntil([&] { return recorder.all.contains("[snapshot]"); }));
    EXPECT_TRUE(recorder.chunks.back().second);  // a snapshot is replay
    waitFor(session->close());
}

TEST_F(SessionTest, ForegroundNoticeResizeAndInput) {
    Sshd* sshd = startServer();
    sshd->setAgentKnob(QStringLiteral("fg"), QStringLiteral("vim"));
    sshd->setAgentKnob(QStringLiteral("tmux_prefix"), QStringLiteral("C-a"));
    sshd->setAgentKnob(QStringLiteral("notice"), QStringLiteral("build finished"));
    QStringList foreground, notices;
    AgentSessionOptions options = optionsWith(QStringLiteral("read x; stty size; read y"));
    options.onForeground = [&](const QString& name) { foreground << name; };
    options.onNotice = [&](const QString& text) { notices << text; };
    auto session = AgentSession::create(connectTo(*sshd), testNotices(), options);
    Recorder recorder(*session);
    session->start();
    ASSERT_TRUE(waitUntil([&] { return !notices.isEmpty(); }));
    EXPECT_EQ(foreground, QStringList{QStringLiteral("vim")});
    EXPECT_EQ(session->tmuxPrefix(), QStringLiteral("C-a"));
    EXPECT_EQ(notices, QStringList{QStringLiteral("build finished")});
    session->resize(132, 43);
    session->write("\r");
    ASSERT_TRUE(waitUntil([&] { return recorder.all.contains("43 132"); }))
        << recorder.all.toStdString();
    waitFor(session->close());
}

TEST_F(SessionTest, SilentAgentIsDroppedAtTheNextTickAfter45Seconds) {
    Sshd* sshd = startServer();
    sshd->setAgentKnob(QStringLiteral("stall"), QStringLiteral("1"));  // reads, never answers
    FakeClock clock;
    int attempts = 0;
    ConnectAction connect = connectTo(*sshd);
    auto session = AgentSession::create(
        [&] {
            ++attempts;
            return connect();
        },
        testNotices(), optionsWith(std::nullopt), clock);
    Diag::instance().resetForTesting();
    session->start();
    ASSERT_TRUE(waitUntil([&] { return logText().contains(QStringLiteral("HELLO")); }));
    clock.advance(45s);  // pings at 15, 30, 45 s: still within the limit
    EXPECT_EQ(attempts, 1);
    EXPECT_FALSE(logText().contains(QStringLiteral("link closed")));
    clock.advance(15s);  // 60 s: silent for more than 45 s
    ASSERT_TRUE(
        waitUntil([&] { return logText().contains(QStringLiteral("link closed, ended=false")); }));
    sshd->clearAgentKnobs();
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return attempts == 2; }));
    waitFor(session->close());
}

TEST_F(SessionTest, TypingIsLoggedOncePerSecondAndANudgeProbesTheLink) {
    Sshd* sshd = startServer();
    FakeClock clock;
    auto session = AgentSession::create(connectTo(*sshd), testNotices(),
                                        optionsWith(QStringLiteral("cat")), clock);
    Recorder recorder(*session);
    session->start();
    ASSERT_TRUE(waitUntil([&] { return session->state() == LinkState::connected; }));
    Diag::instance().resetForTesting();
    for (char c : std::string("secret!\r")) session->write(QByteArray(1, c));
    ASSERT_TRUE(waitUntil([&] { return recorder.all.contains("secret!"); }));
    EXPECT_FALSE(logText().contains(QStringLiteral("tx input")));
    clock.advance(1s);
    EXPECT_EQ(logText().count(QStringLiteral("tx input")), 1);
    EXPECT_TRUE(logText().contains(QStringLiteral("tx input 8B in 8 writes")));

    // The agent answers the nudge's ping: the link is alive.
    session->nudge();
    ASSERT_TRUE(waitUntil([&] { return logText().contains(QStringLiteral("rx pong")); }));
    clock.advance(4s);
    EXPECT_TRUE(logText().contains(QStringLiteral("probe: link alive")));

    // An agent that stops answering: the probe gives up on the link after 4 s.
    sshd->setAgentKnob(QStringLiteral("stall_after_welcome"), QStringLiteral("1"));
    sshd->killConnections();
    // The cut is seen asynchronously; the pause starts only once it is.
    ASSERT_TRUE(
        waitUntil([&] { return logText().contains(QStringLiteral("link closed, ended=false")); }));
    clock.advance(1s);  // past the pause before the next attempt
    ASSERT_TRUE(waitUntil([&] { return logText().count(QStringLiteral("rx welcome")) == 1; }));
    session->nudge();
    clock.advance(3999ms);
    EXPECT_FALSE(logText().contains(QStringLiteral("probe: no answer")));
    clock.advance(1ms);
    EXPECT_TRUE(logText().contains(QStringLiteral("probe: no answer in 4s, reconnecting")));
    ASSERT_TRUE(waitUntil(
        [&] { return logText().count(QStringLiteral("link closed, ended=false")) == 2; }));
    waitFor(session->close());
}

TEST_F(SessionTest, ServerFrozenAfterLoginDoesNotHoldTheSessionConnecting) {
    Sshd* sshd = startServer();
    FakeClock clock;
    ConnectAction connect = connectTo(*sshd);
    int logins = 0;
    // The first two logins freeze their server process as soon as they are through.
    auto session = AgentSession::create(
        [&]() -> Task<std::shared_ptr<SshClient>> {
            std::shared_ptr<SshClient> client = co_await connect();
            if (++logins <= 2) {
                EXPECT_GT(sshd->signalConnections(SIGSTOP), 0);
            }
            co_return client;
        },
        testNotices(), optionsWith(std::nullopt), clock);
    Diag::instance().resetForTesting();
    session->start();
    auto logged = [](const char* text) { return logText().count(QString::fromLatin1(text)); };

    // The channel does not open: the attempt gives up after 8 s.
    ASSERT_TRUE(waitUntil([&] { return logged("exec \"") == 1; }));
    clock.advance(7999ms);
    settle();
    EXPECT_EQ(logged("connect/run error"), 0);
    EXPECT_EQ(session->state(), LinkState::connecting);
    clock.advance(1ms);
    ASSERT_TRUE(waitUntil([&] { return logged("connect/run error") == 1; })) << logText().toStdString();

    // Frozen again after the next login; "Now" breaks it within the 4 s keep-alive probe.
    clock.advance(500ms);
    ASSERT_TRUE(waitUntil([&] { return logged("exec \"") == 2; }));
    session->nudge();
    clock.advance(4s);
    ASSERT_TRUE(waitUntil([&] { return logged("connect/run error") == 2; })) << logText().toStdString();
    EXPECT_EQ(logged("probe: no keepalive answer"), 1);

    // The third login is left alone and gets through.
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return session->state() == LinkState::connected; })) << logText().toStdString();
    EXPECT_EQ(logins, 3);
    waitFor(session->close());
}
