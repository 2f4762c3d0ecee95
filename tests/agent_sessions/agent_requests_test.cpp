// The agent's session requests against a real sshd and the agent stand-in: listing, ending,
// sharing and handing over a session, the agent's refusals, an agent too old for control
// requests, and silence. Every request must close its connection.

#include <gtest/gtest.h>

#include "core/agent_sessions/agent_requests.h"
#include "core/describe/describe_error.h"
#include "core/session/agent_session.h"
#include "l10n/app_localizations.h"
#include "agent_sessions/start_agent_session.h"
#include "ssh/ssh_test_support.h"
#include "support/fake_clock.h"
#include "support/run_process.h"

using namespace ostrel;
using namespace ostrel::test;
using namespace std::chrono_literals;

namespace {

QString describeErrorText(const std::exception_ptr& error) {
    return describeError(texts(), error);
}

// The client is noted in `opened` before the caller gets it, so the list still holds a reference
// after a request has dropped its own, and the test can then ask whether that connection was
// closed. `opened` is a plain pointer and must outlive the task.
Task<std::shared_ptr<SshClient>> connectAndKeep(ConnectOptions options, std::vector<std::shared_ptr<SshClient>>* opened) {
    Task<Connected> connecting = connectSsh(std::move(options));
    Connected connected = co_await connecting;
    opened->push_back(connected.client);
    co_return connected.client;
}

class AgentRequestsTest : public SshTest {
protected:
    void SetUp() override {
        SshTest::SetUp();
        // A skip in the base SetUp only returns from that function, so without this check the rest
        // would run with the test already skipped.
        if (IsSkipped()) return;
        sshd = startSshd();
        sshd->installAgent();
    }

    OpenAgentClient opener() {
        // The options are built anew on every call, so one opener can serve several connections.
        // It captures `this` and must not outlive the fixture.
        return [this] { return connectAndKeep(optionsFor(*sshd), &opened); };
    }

    // A session of the server user, started as the terminal does and left running.
    QString startSession(const QString& name) {
        // This connection is not recorded in `opened`, so expectAllClosed() says nothing about it;
        // only connections made through the openers count.
        return startAgentSession(connect(*sshd), name);
    }

    void expectAllClosed() {
        for (const auto& client : opened) EXPECT_FALSE(client->isOpen());
    }

    Sshd* sshd = nullptr;
    std::vector<std::shared_ptr<SshClient>> opened;
};

std::vector<QString> namesOf(const std::vector<AgentSessionInfo>& list) {
    std::vector<QString> names;
    for (const auto& info : list) names.push_back(info.name);
    return names;
}

}  // namespace

TEST_F(AgentRequestsTest, ListsLiveSessionsAndEndsOne) {
    const QString first = startSession(QStringLiteral("first"));
    const QString second = startSession(QStringLiteral("second"));
    std::vector<AgentSessionInfo> list = waitFor(listAgentSessions(opener()));
    std::vector<QString> names = namesOf(list);
    // Only the copied names are sorted, since the list comes back by activity and not by name.
    // `list` keeps its order for the lastActive check below, which wants the most recently active
    // session first.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<QString>{"first", "second"}));
    EXPECT_TRUE(list[0].alive && list[0].isOwn());
    EXPECT_GE(list[0].lastActive, list[1].lastActive);

    // Passing an id ends that session within the listing request, and the list that comes back
    // must already lack it.
    list = waitFor(listAgentSessions(opener(), first));
    EXPECT_EQ(namesOf(list), std::vector<QString>{"second"});
    // A fresh listing without an id must agree. It is polled, so the session may take a moment to
    // disappear.
    ASSERT_TRUE(waitUntil([&] { return waitFor(listAgentSessions(opener())).size() == 1; }));
    expectAllClosed();
}

TEST_F(AgentRequestsTest, SharesStopsSharingAndHandsOver) {
    const QString id = startSession(QStringLiteral("web"));
    // The last argument makes the share view-only, which shows up as the eye after the name in
    // `shares`.
    auto shared = waitFor(controlAgentSession(opener(), id, AgentControl::share, QStringLiteral("bob"), true));
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->shares, QStringList{QStringLiteral("bob (👁)")});

    // Bob sees it as another user's view-only session.
    sshd->setAgentKnob(QStringLiteral("user"), QStringLiteral("bob"));
    auto bobs = waitFor(listAgentSessions(opener()));
    ASSERT_EQ(bobs.size(), 1u);
    // Another user's session is listed with a prefix and a slash before the id its owner uses, so
    // the two ids are not equal.
    EXPECT_TRUE(bobs[0].id.endsWith(u'/' + id));
    EXPECT_TRUE(bobs[0].view);
    EXPECT_FALSE(bobs[0].isOwn());
    // Clearing the knob makes the following requests come from the owner again.
    sshd->setAgentKnob(QStringLiteral("user"), {});

    // With the share withdrawn first, what bob lists after the handover comes from the offer and
    // not from the old share.
    auto unshared = waitFor(controlAgentSession(opener(), id, AgentControl::unshare));
    ASSERT_TRUE(unshared);
    EXPECT_TRUE(unshared->shares.isEmpty());

    auto offered = waitFor(controlAgentSession(opener(), id, AgentControl::handover, QStringLiteral("bob")));
    ASSERT_TRUE(offered);
    sshd->setAgentKnob(QStringLiteral("user"), QStringLiteral("bob"));
    bobs = waitFor(listAgentSessions(opener()));
    ASSERT_EQ(bobs.size(), 1u);
    EXPECT_TRUE(bobs[0].handover);
    expectAllClosed();
}

TEST_F(AgentRequestsTest, RefusalsOldAgentsAndUnknownSessionsAreErrorsOfTheirOwn) {
    const QString id = startSession(QStringLiteral("web"));
    // Runs a task to its end and returns what it threw, or a null pointer if it succeeded, so one
    // test can look at both the type and the text of several errors.
    const auto failure = [](auto task) {
        try {
            waitFor(task);
        } catch (...) {
            return std::current_exception();
        }
        return std::exception_ptr();
    };
    auto error = failure(controlAgentSession(opener(), QStringLiteral("nope"), AgentControl::share, QStringLiteral("bob")));
    ASSERT_TRUE(errorIs<AgentRefused>(error));
    EXPECT_EQ(describeErrorText(error), QStringLiteral("no such session"));

    // The agent's own wording must reach the user unchanged, unlike the old-agent case below,
    // where the text comes from the app's translations.
    sshd->setAgentKnob(QStringLiteral("refuse_list"), QStringLiteral("sessions are off here"));
    error = failure(listAgentSessions(opener()));
    ASSERT_TRUE(errorIs<AgentRefused>(error));
    EXPECT_EQ(describeErrorText(error), QStringLiteral("sessions are off here"));
    sshd->setAgentKnob(QStringLiteral("refuse_list"), {});

    sshd->setAgentKnob(QStringLiteral("old_agent"), QStringLiteral("1"));
    error = failure(controlAgentSession(opener(), id, AgentControl::share, QStringLiteral("bob")));
    ASSERT_TRUE(errorIs<OldAgentError>(error));
    EXPECT_EQ(describeErrorText(error), texts().agentTooOld());
    expectAllClosed();
}

TEST_F(AgentRequestsTest, ASilentAgentTimesOutAfterTenAndFifteenSeconds) {
    sshd->setAgentKnob(QStringLiteral("stall"), QStringLiteral("1"));
    FakeClock clock;
    auto listing = listAgentSessions(opener(), std::nullopt, &clock);
    // The timer must exist before the clock moves, because time advanced earlier would not count
    // towards the timeout.
    ASSERT_TRUE(waitUntil([&] { return clock.pendingTimers() > 0; }));
    clock.advance(9s);
    // Lets pending work run, so that a timeout firing too early would be seen here: at 9 s the
    // request must still wait, and one more second makes the 10.
    settle();
    EXPECT_FALSE(listing.isDone());
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return listing.isDone(); }));
    EXPECT_THROW(listing.result(), TimeoutError);

    auto control = controlAgentSession(opener(), QStringLiteral("x"), AgentControl::unshare, std::nullopt, false, &clock);
    ASSERT_TRUE(waitUntil([&] { return clock.pendingTimers() > 0; }));
    // Control requests get longer: still waiting at 14 s, timed out at 15.
    clock.advance(14s);
    settle();
    EXPECT_FALSE(control.isDone());
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return control.isDone(); }));
    EXPECT_THROW(control.result(), TimeoutError);
    expectAllClosed();
}

TEST_F(AgentRequestsTest, OutputThatEndsWithoutAnAnswerIsNoSessionList) {
    sshd->removeAgent();  // the shell finds no agent and exits
    // A try block rather than EXPECT_THROW, because the message is checked as well as the type.
    try {
        waitFor(listAgentSessions(opener()));
        FAIL() << "no error";
    } catch (const AgentNoAnswer& e) {
        EXPECT_EQ(e.text(texts()), texts().errNoSessionList());
    }
    expectAllClosed();
}

namespace {

// A second Unix user who logs in with the same key (made once; needs root).
bool ensurePeerUser(const QString& name) {
    // `id` succeeds for a user who already exists, and then useradd is not run.
    if (runProcess(QStringLiteral("id"), {name}).exitCode != 0 &&
        runProcess(QStringLiteral("useradd"), {"--no-create-home", "--shell", "/bin/sh", name}).exitCode != 0)
        return false;
    // A locked account ("!") may not log in at all; "*" only has no password.
    return runProcess(QStringLiteral("usermod"), {"-p", "*", name}).exitCode == 0;
}

}  // namespace

TEST_F(AgentRequestsTest, AViewOnlyShareReachesARealSecondUserWhoCannotType) {
    const QString peer = QStringLiteral("ostrelpeer1");
    if (!ensurePeerUser(peer)) GTEST_SKIP() << "cannot make a second user";
    // The peer must reach the server's folder, its agent and the owner's daemon.
    for (const QString& path : {sshd->dir(), sshd->home(), sshd->home() + QStringLiteral("/.local"),
                                sshd->home() + QStringLiteral("/.local/bin")})
        QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOther | QFile::ReadOther);
    // OpenSSH reads the key file with the rights of the user logging in, so the peer needs read
    // access to it.
    QFile::setPermissions(sshd->dir() + QStringLiteral("/authorized_keys"),
                          QFile::permissions(sshd->dir() + QStringLiteral("/authorized_keys")) | QFile::ReadOther);

    const QString id = startSession(QStringLiteral("web"));
    ASSERT_TRUE(waitFor(controlAgentSession(opener(), id, AgentControl::share, peer, true)));

    ConnectOptions asPeer = optionsFor(*sshd);
    asPeer.user = peer;
    // Connections made as the peer are recorded in `opened` too; the options are captured by value
    // and copied for each call.
    const OpenAgentClient peerOpener = [this, asPeer] { return connectAndKeep(asPeer, &opened); };
    const auto listed = waitFor(listAgentSessions(peerOpener));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].id, Sshd::keyUser() + u'/' + id);
    EXPECT_EQ(listed[0].owner, Sshd::keyUser());
    EXPECT_TRUE(listed[0].view);

    // Attached as the peer: told it is view-only, and its input never reaches the shell,
    // while the owner's, typed after it, does.
    struct Attached {
        std::shared_ptr<SshClient> client;
        std::shared_ptr<SshChannel> channel;
        // Kept between chunks, since the data of one signal need not end at a frame boundary.
        FrameParser parser;
        // Empty until the welcome frame arrives, which tells "not answered yet" apart from "may
        // type".
        std::optional<bool> view;
        QByteArray output;
        void send(const Bytes& frame) {
            channel->write(QByteArray(reinterpret_cast<const char*>(frame.data()), frame.size()));
        }
        void type(const std::string& text) {
            send(encodeFrame(FrameType::input, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
        }
    };
    const auto attach = [](ConnectOptions options, const QString& session) {
        auto attached = std::make_shared<Attached>();
        attached->client = waitFor(connectSsh(std::move(options))).client;
        attached->channel = waitFor(attached->client->openExec(AgentSession::command()));
        // The handler gets a raw pointer because a shared one would form a cycle: Attached owns
        // the channel, and the channel's connection would own Attached.
        Attached* raw = attached.get();
        QObject::connect(raw->channel.get(), &SshChannel::stdoutData, raw->channel.get(), [raw](const QByteArray& data) {
            for (const Frame& frame :
                 raw->parser.add(ByteView(reinterpret_cast<const std::uint8_t*>(data.constData()), data.size()))) {
                if (frame.type() == FrameType::welcome) raw->view = frame.json().value("view", false);
                if (frame.type() == FrameType::output)
                    raw->output.append(reinterpret_cast<const char*>(frame.data().bytes.data()),
                                       static_cast<qsizetype>(frame.data().bytes.size()));
            }
        });
        // Started only once the handler is connected, so no early output is lost.
        raw->channel->start();
        raw->send(encodeJson(FrameType::hello, Json{{"v", 1}, {"session", session.toStdString()}, {"offset", 0},
                                                    {"cols", 80}, {"rows", 24}}));
        // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda must
        // return one. If no welcome came, `view` stays empty and the callers' comparisons fail.
        EXPECT_TRUE(waitUntil([raw] { return raw->view.has_value(); }));
        return attached;
    };
    auto watcher = attach(asPeer, listed[0].id);
    EXPECT_EQ(watcher->view, true);
    auto owner = attach(optionsFor(*sshd), id);
    EXPECT_EQ(owner->view, false);
    // The shell turns $((6*7)) into 42, while a terminal echo of the typed line keeps the
    // expression. Finding "owner-42" therefore proves the command ran, not merely that the keys
    // were echoed.
    watcher->type("echo peer-$((6*7))\r");
    owner->type("echo owner-$((6*7))\r");
    // Waiting on the watcher's output also shows that the view-only side receives what the owner's
    // shell prints. Only after this does the missing "peer-42" mean anything.
    ASSERT_TRUE(waitUntil([&] { return watcher->output.contains("owner-42"); }));
    EXPECT_FALSE(watcher->output.contains("peer-42"));
    for (const auto& each : {watcher, owner}) {
        // The handler holds a raw pointer to Attached, so it is cut off before closing, when late
        // data could still arrive.
        QObject::disconnect(each->channel.get(), nullptr, each->channel.get(), nullptr);
        each->channel->close();
        each->client->close();
    }
}
