// Clicks on notifications: a finished long command in a background tab is shown with a
// default action by a notification service on a private bus; its click shows that session's
// tab, once per click even when delivered twice, and only when the service itself sent it.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include "app/push_tap.h"
#include "core/notify/desktop_notify.h"
#include "core/session/agent_session.h"
#include "l10n/app_localizations.h"
#include "support/fake_clock.h"
#include "ui/kit/navigator.h"
#include "ui/ostrel_app.h"
#include "ui/push_taps.h"
#include "ui/terminal/terminal_tabs_screen.h"
#include "workspace/workspace_support.h"

using namespace ostrel;
using namespace ostrel::test;
using namespace std::chrono_literals;

// Every ActionInvoked signal on the bus, with who sent it.
class ActionSignals : public QObject {
    Q_OBJECT

public:
    // The empty service name matches any sender, so signals from clients other than the
    // notification service are recorded too.
    ActionSignals() {
        QDBusConnection::sessionBus().connect(QString(), QStringLiteral("/org/freedesktop/Notifications"),
                                              QStringLiteral("org.freedesktop.Notifications"),
                                              QStringLiteral("ActionInvoked"), this, SLOT(seen(QDBusMessage)));
    }
    QStringList senders;

public Q_SLOTS:
    // service() gives the sender's unique bus name, not the well-known name it may own.
    void seen(const QDBusMessage& message) { senders << message.service(); }
};

namespace {

// The notification service stand-in (tests/push/fake_notifications.cpp).
class FakeNotifications {
public:
    // Closing the write channel ends the service's input, on which it quits by itself. It is
    // killed if that takes over 3 s, and the second wait collects the killed process.
    ~FakeNotifications() {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(3000)) process_.kill();
        process_.waitForFinished(3000);
    }

    bool start() {
        // Connected before the start so that the "ready" line cannot be missed.
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] { read(); });
        // Errors go straight to the test's own error output, so standard output holds only the
        // lines read() understands.
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QStringLiteral(OSTREL_FAKE_NOTIFICATIONS), QStringList{});
        // The unique name arrives with "ready", which the service prints once it owns its name, so
        // calls made after this reach it.
        return waitUntil([this] { return !uniqueName.isEmpty(); });
    }

    // Emits ActionInvoked(id, action) as the owner of the service's name.
    void emitAction(uint id, const QString& action = QStringLiteral("default")) {
        // The count is taken before the command is written, so an earlier confirmation is not
        // mistaken for this one. Callers must still wait for the effect, as the signal may not
        // have been delivered yet, and a failed ASSERT here leaves only this function.
        const int before = emitted_;
        process_.write(QStringLiteral("emit %1 %2\n").arg(id).arg(action).toUtf8());
        ASSERT_TRUE(waitUntil([&] { return emitted_ > before; }));
    }

    QString uniqueName;
    std::vector<QJsonObject> calls;

private:
    void read() {
        // A line that has come in only partly stays in the process's buffer until its end arrives.
        while (process_.canReadLine()) {
            const QByteArray line = process_.readLine().trimmed();
            if (line.startsWith("ready "))
                uniqueName = QString::fromUtf8(line.mid(6));
            else if (line.startsWith("emitted "))
                ++emitted_;
            else
                calls.push_back(QJsonDocument::fromJson(line).object());
        }
    }

    QProcess process_;
    int emitted_ = 0;
};

// Null when the tab's session is not an agent session.
AgentSession* agentOf(TerminalScreen* screen) { return dynamic_cast<AgentSession*>(screen->session()); }

// An empty optional never equals a program name, so the waits below simply go on while a tab has
// no agent session or no known foreground.
std::optional<QString> foregroundOf(TerminalScreen* screen) {
    AgentSession* agent = agentOf(screen);
    return agent ? agent->foreground() : std::nullopt;
}

class PushTapsTest : public WorkspaceTest {
protected:
    void SetUp() override {
        WorkspaceTest::SetUp();
        // A skip in the base class returns only from its own SetUp(), so it has to be checked here
        // before going on.
        if (IsSkipped()) return;
        // Two clocks, so that the 125 s a command takes do not also use up the 3 s in which
        // repeated clicks count as one.
        TerminalScreen::setWatchClockForTesting(&watchClock);
        PushService::instance().setClock(tapClock);
    }

    void TearDown() override {
        // The window goes while the fake clocks are still in place. They are members of this
        // fixture, so the static users of them must be given other clocks before it is destroyed.
        window.reset();
        settle();
        TerminalScreen::setWatchClockForTesting(nullptr);
        PushService::instance().setClock(Clock::system());
        WorkspaceTest::TearDown();
    }

    TerminalTabsScreen* tabs() const { return TerminalTabsScreen::live(); }

    FakeClock watchClock, tapClock;
    std::unique_ptr<OstrelApp> window;
};

}  // namespace

TEST_F(PushTapsTest, ClickOnALongCommandsNotificationShowsItsSession) {
    FakeNotifications service;
    ASSERT_TRUE(service.start());
    ActionSignals actions;
    Sshd* sshd = startSshd();
    sshd->installAgent();
    sshd->setAgentKnob(QStringLiteral("fg"), QStringLiteral("make"));
    HostPtr web = hostFor(*sshd, "web", SessionMode::agent);
    // hostForPushTap() finds a host by its fingerprint, so without one a click could not lead back
    // to this host.
    web->fingerprint = sshd->hostFingerprint();
    waitFor(state->addAll({web}));
    window = std::make_unique<OstrelApp>(*state);
    window->resize(1000, 620);
    window->show();
    listenForPushTaps(*window, *state);

    // Two sessions of one server; the second tab is in front, in the active window.
    openTerminal(window->hostsScreen(), *state, TerminalTarget(web));
    ASSERT_NE(tabs(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return tabs()->screen(0)->agentSessionId().has_value(); }));
    TerminalTarget second(web);
    // Asking for a new session gives the second tab a session of its own on the same host; the
    // check that the two ids differ relies on it.
    second.newSession = NewSession{};
    second.newSession->cmd = QStringLiteral("cat");
    openTerminal(window->hostsScreen(), *state, second);
    ASSERT_EQ(tabs()->count(), 2);
    // Both tabs must have seen make in the foreground before the clock moves, or there would be no
    // long run to measure.
    ASSERT_TRUE(waitUntil([&] {
        return tabs()->screen(1)->agentSessionId() && foregroundOf(tabs()->screen(0)) == QStringLiteral("make") &&
               foregroundOf(tabs()->screen(1)) == QStringLiteral("make");
    }));
    const QString first = *tabs()->screen(0)->agentSessionId();
    ASSERT_NE(first, *tabs()->screen(1)->agentSessionId());
    window->activateWindow();
    // That only one notification comes rests on the second tab being in view, so the test goes on
    // only once the window is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));

    // make ends after 125 s in both: only the background tab tells.
    const auto finishLongCommand = [&] {
        sshd->setAgentKnob(QStringLiteral("fg"), QStringLiteral("make"));
        // On the first call the tabs already show make and this is passed over. On the second they
        // still show bash from the first, and dropping the connections makes them take up the
        // changed knob.
        if (foregroundOf(tabs()->screen(0)) != QStringLiteral("make")) {
            sshd->killConnections();
            ASSERT_TRUE(waitUntil([&] { return foregroundOf(tabs()->screen(0)) == QStringLiteral("make"); }));
        }
        // 125 s is 2 min 5 s, which the notification gives as "2 min".
        watchClock.advance(125s);
        sshd->setAgentKnob(QStringLiteral("fg"), QStringLiteral("bash"));
        sshd->killConnections();
        ASSERT_TRUE(waitUntil([&] {
            return foregroundOf(tabs()->screen(0)) == QStringLiteral("bash") &&
                   foregroundOf(tabs()->screen(1)) == QStringLiteral("bash");
        }));
    };
    finishLongCommand();
    ASSERT_TRUE(waitUntil([&] { return !service.calls.empty(); }));
    // Gives a wrong second notification, from the tab in front, time to arrive before the calls
    // are counted.
    settle();
    ASSERT_EQ(service.calls.size(), 1u);
    const QJsonObject shown = service.calls.front();
    EXPECT_EQ(shown["title"].toString(), QStringLiteral("web"));
    EXPECT_EQ(shown["body"].toString(), texts().finishedCommand(QStringLiteral("make"), QStringLiteral("2 min")));
    // Actions are a flat list of pairs, a key and then its label; "default" is the key of a click
    // on the notification itself.
    EXPECT_EQ(shown["actions"].toArray(), (QJsonArray{QStringLiteral("default"), texts().notificationOpen()}));
    EXPECT_EQ(shown["desktopEntry"].toString(), QStringLiteral("eu.quenlix.ostrelssh"));
    const uint id = uint(shown["id"].toInt());
    // The service prints the call before it replies, so PushService may not have the id yet, and a
    // click sent now would be for a notification it does not know.
    ASSERT_TRUE(waitUntil([&] { return PushService::instance().remembers(id); }));

    // A click shows the tab of the session that finished it; none is opened.
    ASSERT_EQ(tabs()->current(), 1);
    service.emitAction(id);
    ASSERT_TRUE(waitUntil([&] { return tabs()->current() == 0; }));
    EXPECT_EQ(tabs()->count(), 2);
    EXPECT_EQ(web->lastSessionId, first);

    // The same click again within 3 s is one click; after 3 s it is another.
    tabs()->select(1);
    service.emitAction(id);
    // Two recorded signals prove that the repeat did reach this process, so an unchanged tab after
    // settle() means it was ignored and not merely late.
    ASSERT_TRUE(waitUntil([&] { return actions.senders.size() == 2; }));
    settle();
    EXPECT_EQ(tabs()->current(), 1);
    // Exactly 3 s already counts as a new click; the limit itself is outside the window.
    tapClock.advance(3s);
    service.emitAction(id);
    ASSERT_TRUE(waitUntil([&] { return tabs()->current() == 0; }));

    // Another client on the bus cannot click for the service.
    tapClock.advance(3s);
    tabs()->select(1);
    // gdbus emits from its own bus connection, so path, interface, id and action all fit and only
    // the sender differs.
    QProcess impostor;
    impostor.start(QStringLiteral("gdbus"),
                   {QStringLiteral("emit"), QStringLiteral("--session"), QStringLiteral("--object-path"),
                    QStringLiteral("/org/freedesktop/Notifications"), QStringLiteral("--signal"),
                    QStringLiteral("org.freedesktop.Notifications.ActionInvoked"), QString::number(id),
                    QStringLiteral("'default'")});
    ASSERT_TRUE(impostor.waitForFinished(10000));
    ASSERT_EQ(impostor.exitCode(), 0) << impostor.readAllStandardError().toStdString();
    // Three clicks by the service and one by gdbus make four.
    ASSERT_TRUE(waitUntil([&] { return actions.senders.size() == 4; }));
    EXPECT_NE(actions.senders.back(), service.uniqueName);
    settle();
    EXPECT_EQ(tabs()->current(), 1);

    // With the setting off nothing more is shown, but a click on the earlier one still works.
    waitFor(state->settings().update([](SettingsValues& values) { values.push = false; }));
    EXPECT_FALSE(PushService::instance().enabled());
    finishLongCommand();
    settle();
    EXPECT_EQ(service.calls.size(), 1u);
    // No clock step is needed: the last click acted on was 3 s ago. Had the foreign one been
    // counted, this click would be dropped as its repeat.
    service.emitAction(id);
    ASSERT_TRUE(waitUntil([&] { return tabs()->current() == 0; }));
    // PushService is shared by the whole process, so the setting is turned on again for later
    // tests.
    waitFor(state->settings().update([](SettingsValues& values) { values.push = true; }));
}

// Which server a click names, without a bus: the fingerprint in either Base64 alphabet,
// an agent host before a plain one, the session kept for the agent host only; the window
// opens the tabs over whatever page is shown.
TEST_F(PushTapsTest, TheTappedServerOpensInATab) {
    // Holds "+" and "/", the two characters in which the Base64 alphabets differ.
    const QString standard = QStringLiteral("SHA256:ab+c/dE0");
    auto host = [&](const char* name, SessionMode mode, std::optional<QString> fp) {
        HostPtr h = makeHost(QString::fromUtf8(name), QStringLiteral("me"), QStringLiteral("127.0.0.1"), mode,
                             freePort());
        h->fingerprint = std::move(fp);
        return h;
    };
    HostPtr plain = host("plain", SessionMode::plain, standard);
    // The same fingerprint as `plain` in the URL alphabet, so both hosts fit the same click.
    HostPtr agent = host("agent", SessionMode::agent, QStringLiteral("SHA256:ab-c_dE0"));
    HostPtr other = host("other", SessionMode::plain, QStringLiteral("SHA256:zz9="));
    HostPtr none = host("none", SessionMode::agent, std::nullopt);
    // `plain` is added before `agent`, so finding `agent` cannot come from the order of the list
    // alone.
    waitFor(state->addAll({none, plain, agent, other}));

    struct Case {
        PushData data;
        HostPtr found;
    };
    // The prefix, the alphabet and the padding are all ignored in the comparison: "zz9" finds
    // "SHA256:zz9=". A bare "SHA256:" finds nothing, not even the host that has no fingerprint.
    const Case cases[] = {
        {{{"fp", standard}}, agent},
        {{{"fp", "ab-c_dE0"}}, agent},
        {{{"fp", "SHA256:ab+c/dE0=="}}, agent},
        {{{"fp", "SHA256:zz9"}, {"session", "s-1"}}, other},
        {{{"fp", "SHA256:nothing"}}, nullptr},
        {{{"fp", "SHA256:"}}, nullptr},
        {{{"session", "s-1"}}, nullptr},
    };
    for (const Case& c : cases) EXPECT_EQ(hostForPushTap(*state, c.data), c.found) << c.data.value("fp").toStdString();
    EXPECT_FALSE(other->lastSessionId);  // a plain host has no sessions to return to

    window = std::make_unique<OstrelApp>(*state);
    window->resize(900, 600);
    window->show();
    window->navigator()->push(new QLabel(QStringLiteral("a page over the servers")));
    // `plain` has this fingerprint too, so the checks below also show that the tab goes to the
    // agent host and takes the session with it.
    openFromPush(*window, *state, {{"fp", "ab+c/dE0"}, {"session", "s-9"}});
    ASSERT_NE(tabs(), nullptr);
    EXPECT_EQ(window->navigator()->depth(), 2);
    EXPECT_EQ(window->navigator()->top(), tabs());
    ASSERT_EQ(tabs()->count(), 1);
    EXPECT_EQ(tabs()->screen(0)->host(), agent);
    EXPECT_EQ(agent->lastSessionId, QStringLiteral("s-9"));
    // Read back from disk to show that the session id was saved and not only set on the host in
    // memory.
    const auto saved = readFile(dir.file(QStringLiteral("hosts.json")));
    EXPECT_NE(saved.find("s-9"), std::string::npos);
}

TEST(PushService, RepeatedTapsWithin3SecondsCountOnce) {
    FakeClock clock;
    PushService push(QStringLiteral("gdbus"), Diag::instance(), clock);
    QSignalSpy taps(&push, &PushService::taps);
    const PushData a{{"fp", "SHA256:a"}, {"session", "s1"}};
    // Without a fingerprint, or with an empty one, there is no server to open, so neither tap is
    // passed on.
    push.handleTap({{"session", "s1"}});
    push.handleTap({{"fp", ""}});
    EXPECT_EQ(taps.count(), 0);
    push.handleTap(a);
    // One millisecond short of the limit, so the second tap is still a repeat.
    clock.advance(2999ms);
    push.handleTap(a);
    EXPECT_EQ(taps.count(), 1);
    push.handleTap({{"fp", "SHA256:a"}});  // another key: "SHA256:a|null"
    EXPECT_EQ(taps.count(), 2);
    // Counts although the same tap was passed on 2999 ms ago: the tap with the other key came in
    // between, and a repeat is judged against the latest one.
    push.handleTap(a);
    EXPECT_EQ(taps.count(), 3);
    clock.advance(3s);
    push.handleTap(a);
    EXPECT_EQ(taps.count(), 4);
    EXPECT_EQ(taps.at(3).at(0).value<PushData>(), a);
}

// No service owns the name on this bus: the failure is logged and nothing else happens.
TEST(PushService, ANotificationNoServiceTakesIsLogged) {
    // A log of its own, so that only lines from this PushService are searched.
    Diag diag;
    PushService push(QStringLiteral("gdbus"), diag);
    // The wait ends normally although nothing was shown; the failure is visible only in the log.
    waitFor(push.showLocal(QStringLiteral("web"), QStringLiteral("Finished: make (2 min)"), {{"fp", "SHA256:a"}}));
    const QString log = diag.lines().join(u'\n');
    EXPECT_TRUE(log.contains(QStringLiteral("push: show org.freedesktop.DBus.Error.ServiceUnknown"))) << log.toStdString();
}

#include "push_taps_test.moc"
