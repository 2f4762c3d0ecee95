// The diagnostic log goes to the user's own server through the agent's applog.

#include "core/diag/diag.h"
#include "core/session/diag_shipping.h"
#include "session_test_support.h"
#include "support/fake_clock.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Shipping is one switch for the whole process: each test here gives it back as it found
// it, also when a failed assertion ends the test early.
class ShippingRestored {
public:
    ShippingRestored() : was_(Diag::instance().shippingEnabled()) {}
    ~ShippingRestored() { Diag::instance().setShippingEnabled(was_); }
    ShippingRestored(const ShippingRestored&) = delete;
    ShippingRestored& operator=(const ShippingRestored&) = delete;

private:
    bool was_;
};

class ShippingTest : public SessionTest {
    ShippingRestored restored_;
};

}  // namespace

TEST_F(ShippingTest, ShipsNewLinesAndShipsAgainWhatFailed) {
    Sshd* sshd = startServer();
    auto client = connect(*sshd);
    Diag diag;
    diag.setPlatform(QStringLiteral("linux test"));
    const auto ship = [&] { waitFor(shipDiagnostics(client, Clock::system(), {}, diag)); };

    diag.log(QStringLiteral("event one"));
    ship();
    EXPECT_TRUE(sshd->agentLog().isEmpty());  // shipping is off: nothing is opened

    diag.setShippingEnabled(true);
    ship();
    EXPECT_TRUE(sshd->agentLog().endsWith(QStringLiteral(" event one\n")));
    EXPECT_TRUE(sshd->agentLog().startsWith(QStringLiteral("[linux test] ")));
    EXPECT_EQ(diag.shipped(), 1);

    sshd->setAgentKnob(QStringLiteral("applog_fail"), QStringLiteral("1"));
    diag.log(QStringLiteral("event two"));
    ship();
    EXPECT_EQ(diag.shipped(), 1);
    EXPECT_FALSE(sshd->agentLog().contains(QStringLiteral("event two")));

    sshd->clearAgentKnobs();
    diag.log(QStringLiteral("event three"));
    ship();
    const QStringList shipped = sshd->agentLog().split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(shipped.size(), 3);
    EXPECT_TRUE(shipped[1].endsWith(QStringLiteral(" event two")));
    EXPECT_TRUE(shipped[2].endsWith(QStringLiteral(" event three")));
    EXPECT_EQ(diag.shipped(), 3);
}

TEST(DiagShipping, LinesLoggedOrDroppedDuringAShipmentAreAccountedFor) {
    Diag diag;
    diag.setShippingEnabled(true);
    for (int i = 0; i < 10; ++i) diag.log(QStringLiteral("before %1").arg(i));
    auto shipment = diag.beginShipment();
    ASSERT_TRUE(shipment);
    EXPECT_FALSE(diag.beginShipment());  // one at a time
    for (int i = 0; i < 3000; ++i)
        diag.log(QStringLiteral("during %1").arg(i));  // drops 10 from the front
    diag.endShipment(*shipment, true);
    // The ten shipped lines were dropped meanwhile; all 3000 new ones wait for the next.
    EXPECT_EQ(diag.shipped(), 0);
    auto next = diag.beginShipment();
    ASSERT_TRUE(next);
    EXPECT_TRUE(next->text.startsWith(QStringLiteral("[unknown] ")));
    EXPECT_EQ(next->text.count(u'\n'), 3000);
    diag.endShipment(*next, false);
    EXPECT_EQ(diag.shipped(), 0);
}

TEST_F(ShippingTest, ConnectedSessionShipsEveryThreeSeconds) {
    Sshd* sshd = startServer();
    FakeClock clock;
    Diag::instance().resetForTesting();
    Diag::instance().setShippingEnabled(true);
    AgentSessionOptions options;
    options.deviceId = QStringLiteral("abcdefghijkl");
    options.cmd = QStringLiteral("sleep 30");
    auto session = AgentSession::create(connectTo(*sshd), testNotices(), options, clock);
    session->start();
    ASSERT_TRUE(waitUntil([&] { return session->state() == LinkState::connected; }));
    EXPECT_TRUE(sshd->agentLog().isEmpty());
    clock.advance(std::chrono::seconds(3));
    ASSERT_TRUE(waitUntil([&] {
        return sshd->agentLog().contains(QStringLiteral("state connecting -> connected"));
    }));
    waitFor(session->close());
}

// Only the agent keeps shipped lines; a plain server would run "ostrel-ssh applog" as
// whatever that name is there, and learn about every other server.
TEST_F(ShippingTest, PlainSessionShipsNothing) {
    Sshd* sshd = startServer();
    FakeClock clock;
    Diag::instance().resetForTesting();
    Diag::instance().setShippingEnabled(true);
    auto session = PlainSession::create(connectTo(*sshd), testNotices(), false, clock);
    session->start();
    ASSERT_TRUE(waitUntil([&] { return session->state() == LinkState::connected; }));
    clock.advance(std::chrono::seconds(3));
    EXPECT_FALSE(waitUntil([&] { return !sshd->agentLog().isEmpty(); }, 1500));
    clock.advance(std::chrono::seconds(3));
    EXPECT_FALSE(waitUntil([&] { return !sshd->agentLog().isEmpty(); }, 1500));
    waitFor(session->close());
}

// Two servers connected at once: each receives the lines about its own host and the lines
// about no host, never the other's (its addresses, its session ids).
TEST_F(ShippingTest, EachServerReceivesOnlyItsOwnHostsLines) {
    Sshd* sshdA = startServer();
    Sshd* sshdB = startServer();
    FakeClock clock;
    Diag& diag = Diag::instance();
    diag.resetForTesting();
    diag.setShippingEnabled(true);
    const auto start = [&](Sshd& sshd, const QString& host) {
        AgentSessionOptions options;
        options.deviceId = QStringLiteral("abcdefghijkl");
        options.cmd = QStringLiteral("sleep 30");
        auto session = AgentSession::create(connectTo(sshd), testNotices(), options, clock);
        session->setDiagHost(host);
        session->start();
        return session;
    };
    auto a = start(*sshdA, QStringLiteral("aaaaaaaaaaaaaaaa"));
    auto b = start(*sshdB, QStringLiteral("bbbbbbbbbbbbbbbb"));
    ASSERT_TRUE(waitUntil([&] {
        return a->state() == LinkState::connected && b->state() == LinkState::connected;
    }));
    Diag::write(QStringLiteral("about A"), QStringLiteral("aaaaaaaaaaaaaaaa"));
    Diag::write(QStringLiteral("about B"), QStringLiteral("bbbbbbbbbbbbbbbb"));
    Diag::write(QStringLiteral("about no host"));
    // One shipment runs at a time: tick until both servers have theirs.
    bool both = false;
    for (int tick = 0; tick < 5 && !both; ++tick) {
        clock.advance(std::chrono::seconds(3));
        both = waitUntil(
            [&] {
                return sshdA->agentLog().contains(QStringLiteral("about no host")) &&
                       sshdB->agentLog().contains(QStringLiteral("about no host"));
            },
            3000);
    }
    ASSERT_TRUE(both);
    const QString logA = sshdA->agentLog();
    const QString logB = sshdB->agentLog();
    EXPECT_TRUE(logA.contains(QStringLiteral(" about A\n")));
    EXPECT_FALSE(logA.contains(QStringLiteral("about B")));
    EXPECT_TRUE(logB.contains(QStringLiteral(" about B\n")));
    EXPECT_FALSE(logB.contains(QStringLiteral("about A")));
    // The sessions' own lines are tagged too: each server saw one hello, its own.
    EXPECT_EQ(logA.count(QStringLiteral(" HELLO ")), 1);
    EXPECT_EQ(logB.count(QStringLiteral(" HELLO ")), 1);
    waitFor(a->close());
    waitFor(b->close());
}
