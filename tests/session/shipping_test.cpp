// The diagnostic log goes to the user's own server through the agent's applog.

#include "core/diag/diag.h"
#include "core/diag/diag_shipping.h"
#include "session_test_support.h"
#include "support/fake_clock.h"

using namespace ostrel;
using namespace ostrel::test;

TEST_F(SessionTest, ShipsNewLinesAndShipsAgainWhatFailed) {
    Sshd* sshd = startServer();
    auto client = connect(*sshd);
    Diag& diag = Diag::instance();
    diag.resetForTesting();
    diag.setPlatform(QStringLiteral("linux test"));

    diag.log(QStringLiteral("event one"));
    waitFor(shipDiagnostics(client, Clock::system()));
    EXPECT_TRUE(sshd->agentLog().isEmpty());  // shipping is off: nothing is opened

    diag.setShippingEnabled(true);
    waitFor(shipDiagnostics(client, Clock::system()));
    EXPECT_TRUE(sshd->agentLog().endsWith(QStringLiteral(" event one\n")));
    EXPECT_TRUE(sshd->agentLog().startsWith(QStringLiteral("[linux test] ")));
    EXPECT_EQ(diag.shipped(), 1);

    sshd->setAgentKnob(QStringLiteral("applog_fail"), QStringLiteral("1"));
    diag.log(QStringLiteral("event two"));
    waitFor(shipDiagnostics(client, Clock::system()));
    EXPECT_EQ(diag.shipped(), 1);
    EXPECT_FALSE(sshd->agentLog().contains(QStringLiteral("event two")));

    sshd->clearAgentKnobs();
    diag.log(QStringLiteral("event three"));
    waitFor(shipDiagnostics(client, Clock::system()));
    const QStringList shipped = sshd->agentLog().split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(shipped.size(), 3);
    EXPECT_TRUE(shipped[1].endsWith(QStringLiteral(" event two")));
    EXPECT_TRUE(shipped[2].endsWith(QStringLiteral(" event three")));
    EXPECT_EQ(diag.shipped(), 3);
}

TEST(DiagShipping, LinesLoggedOrDroppedDuringAShipmentAreAccountedFor) {
    Diag& diag = Diag::instance();
    diag.resetForTesting();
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

TEST_F(SessionTest, ConnectedSessionShipsEveryThreeSeconds) {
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
    Diag::instance().setShippingEnabled(false);
}
