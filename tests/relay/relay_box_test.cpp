#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>

#include "core/errors/errors.h"
#include "core/relay/relay_text.h"
#include "core/relay/relay_url.h"
#include "relay/relay_fixture.h"

using namespace ostrel;
using namespace ostrel::test;
using namespace std::chrono_literals;

namespace {

const std::string kToken = b64url(randomBytes(32));

// A mailbox created with `offer` as its sealed offer.
LinkSecrets createdBox(const RelayBox& box, const std::string& offer = "sealed-offer") {
    LinkSecrets secrets = freshSecrets();
    waitFor(box.create(secrets, kToken, offer));
    return secrets;
}

}  // namespace

TEST_F(RelayTest, MailboxRoundTrip) {
    const RelayBox client = box();
    const LinkSecrets secrets = createdBox(client, "the-offer");
    EXPECT_EQ(waitFor(client.offer(secrets)), "the-offer");
    EXPECT_EQ(waitFor(client.poll(secrets, kToken)), std::nullopt);  // 204: nothing yet
    waitFor(client.put(secrets, "the-envelope"));
    EXPECT_EQ(waitFor(client.poll(secrets, kToken)), std::optional<std::string>("the-envelope"));
    waitFor(client.cancel(secrets, kToken));
    EXPECT_EQ(relay.boxCount(), 0);
}

// Every status each call relies on, from the stand-in's own rules and from forced answers.
TEST_F(RelayTest, EveryStatusOfTheMailboxCalls) {
    const RelayBox client = box();
    const LinkSecrets secrets = createdBox(client);
    const LinkSecrets unknown = freshSecrets();

    // create: 201 done; 409 (the box exists) and a forced 404 are relay failures.
    EXPECT_EQ(outcome(client.create(secrets, kToken, "again")),
              "DeviceLinkError(relay: 409 box exists)");
    relay.setFault(RelayStandIn::kCreate, {RelayFault::Kind::status, 404, "no route"});
    EXPECT_EQ(outcome(client.create(freshSecrets(), kToken, "x")),
              "DeviceLinkError(relay: 404 no route)");
    relay.setFault(RelayStandIn::kCreate, {RelayFault::Kind::status, 404, {}});
    EXPECT_EQ(outcome(client.create(freshSecrets(), kToken, "x")), "DeviceLinkError(relay: 404)");
    relay.clearFaults();

    // offer: 403 for a box nobody made (a mistyped code); 404 gone; others relay.
    EXPECT_EQ(outcome(client.offer(unknown)), "DeviceLinkError(gone)");
    relay.setFault(RelayStandIn::kOffer, {RelayFault::Kind::status, 404, "nope"});
    EXPECT_EQ(outcome(client.offer(secrets)), "DeviceLinkError(gone)");
    relay.setFault(RelayStandIn::kOffer, {RelayFault::Kind::status, 500, "  down for repairs \n"});
    EXPECT_EQ(outcome(client.offer(secrets)), "DeviceLinkError(relay: 500 down for repairs)");
    relay.clearFaults();

    // poll: 204 nothing; a wrong read token is 404, gone; a 500 is relay.
    EXPECT_EQ(waitFor(client.poll(secrets, kToken)), std::nullopt);
    EXPECT_EQ(outcome(client.poll(secrets, b64url(randomBytes(32)))), "DeviceLinkError(gone)");
    relay.setFault(RelayStandIn::kPoll, {RelayFault::Kind::status, 500, "oops"});
    EXPECT_EQ(outcome(client.poll(secrets, kToken)), "DeviceLinkError(relay: 500 oops)");
    relay.clearFaults();

    // put: only 200 delivers; 403 (no such box), 409 (second put) gone; 201 is relay.
    EXPECT_EQ(outcome(client.put(unknown, "e")), "DeviceLinkError(gone)");
    relay.setFault(RelayStandIn::kPut, {RelayFault::Kind::status, 201, "made"});
    EXPECT_EQ(outcome(client.put(secrets, "e")), "DeviceLinkError(relay: 201 made)");
    relay.clearFaults();
    EXPECT_EQ(outcome(client.put(secrets, "e1")), "ok");
    EXPECT_EQ(outcome(client.put(secrets, "e2")), "DeviceLinkError(gone)");  // single use
    EXPECT_EQ(waitFor(client.poll(secrets, kToken)), std::optional<std::string>("e1"));
    // A used box gives its offer to nobody.
    EXPECT_EQ(outcome(client.offer(secrets)), "DeviceLinkError(gone)");

    // cancel never fails: not on an error status, an unknown box or a dead relay.
    relay.setFault(RelayStandIn::kCancel, {RelayFault::Kind::status, 500, "no"});
    EXPECT_EQ(outcome(client.cancel(secrets, kToken)), "ok");
    relay.clearFaults();
    EXPECT_EQ(outcome(client.cancel(unknown, kToken)), "ok");
    EXPECT_EQ(outcome(RelayBox(QStringLiteral("https://127.0.0.1:1/ostrel-relay"), clientClock)
                          .cancel(secrets, kToken)),
              "ok");
    EXPECT_EQ(outcome(client.cancel(secrets, kToken)), "ok");
    EXPECT_EQ(outcome(client.poll(secrets, kToken)), "DeviceLinkError(gone)");
}

TEST_F(RelayTest, ABoxExpires) {
    const RelayBox client = box();
    relay.setLifetime(10min);
    const LinkSecrets secrets = createdBox(client);
    relayClock.advance(10min);
    EXPECT_EQ(outcome(client.offer(secrets)), "DeviceLinkError(gone)");
    EXPECT_EQ(outcome(client.put(secrets, "e")), "DeviceLinkError(gone)");
    EXPECT_EQ(outcome(client.poll(secrets, kToken)), "DeviceLinkError(gone)");
}

// A 200 that does not hold the text is the relay's mistake in form, not a failed relay.
TEST_F(RelayTest, AnAnswerOfTheWrongShapeIsAFormatError) {
    const RelayBox client = box();
    const LinkSecrets secrets = createdBox(client);
    for (const QByteArray& body : {QByteArray("[1]"), QByteArray(R"({"offer":5})"),
                                  QByteArray("not json"), QByteArray(R"({"e":"x"})")}) {
        relay.setFault(RelayStandIn::kOffer, {RelayFault::Kind::status, 200, body});
        EXPECT_THROW(waitFor(client.offer(secrets)), JsonFormatError) << body.constData();
    }
    relay.setFault(RelayStandIn::kPoll, {RelayFault::Kind::status, 200, R"({"offer":"x"})"});
    EXPECT_THROW(waitFor(client.poll(secrets, kToken)), JsonFormatError);
}

// The relay's text reaches the user only as plain, short text.
TEST_F(RelayTest, RelayTextIsMadePlainAndShort) {
    const RelayBox client = box();
    const LinkSecrets secrets = createdBox(client);
    const QByteArray hostile = "\x1b[31mred\x1b[0m \xe2\x80\xae" "desrever\r\nnext" + QByteArray(500, 'y');
    relay.setFault(RelayStandIn::kOffer, {RelayFault::Kind::status, 502, hostile});
    try {
        waitFor(client.offer(secrets));
        FAIL() << "no error";
    } catch (const DeviceLinkError& e) {
        const QString detail = QString::fromStdString(e.detail());
        EXPECT_TRUE(detail.startsWith(QStringLiteral("502 [31mred[0m desrevernext"))) << e.what();
        EXPECT_LE(detail.size(), 4 + kMaxRelayTextLength);
        EXPECT_TRUE(detail.endsWith(QChar(0x2026)));
        for (const QChar c : detail) {
            EXPECT_GE(c.unicode(), 32);
            EXPECT_NE(c.unicode(), 0x202E);
        }
    }
}

TEST_F(RelayTest, AnOversizedAnswerIsARelayFailure) {
    const RelayBox client = box();
    const LinkSecrets secrets = createdBox(client);
    const qint64 over = 1024 * 1024 + 1;
    relay.setFault(RelayStandIn::kPoll, {RelayFault::Kind::oversizedDeclared, 0, {}, over});
    EXPECT_EQ(outcome(client.poll(secrets, kToken)), "DeviceLinkError(relay: answer too large)");
    relay.setFault(RelayStandIn::kPoll, {RelayFault::Kind::oversizedChunked, 0, {}, over});
    EXPECT_EQ(outcome(client.poll(secrets, kToken)), "DeviceLinkError(relay: answer too large)");
    // Up to the limit an answer is read whole.
    RelayLimits small;
    small.maxBody = 300;
    relay.setFault(RelayStandIn::kPoll,
                   {RelayFault::Kind::status, 200, R"({"e":")" + QByteArray(292, 'z') + R"("})"});
    EXPECT_EQ(waitFor(box(small).poll(secrets, kToken))->size(), 292u);
    relay.setFault(RelayStandIn::kPoll,
                   {RelayFault::Kind::status, 200, R"({"e":")" + QByteArray(293, 'z') + R"("})"});
    EXPECT_EQ(outcome(box(small).poll(secrets, kToken)), "DeviceLinkError(relay: answer too large)");
}

TEST_F(RelayTest, AnAnswerThatIsNotUtf8IsARelayFailure) {
    const RelayBox client = box();
    const LinkSecrets secrets = createdBox(client);
    relay.setFault(RelayStandIn::kPoll, {RelayFault::Kind::status, 200, "{\"e\":\"\xff\"}"});
    EXPECT_EQ(outcome(client.poll(secrets, kToken)), "DeviceLinkError(relay: answer is not UTF-8)");
}

// The limits run on the clock: waiting for the answer's head, then for the rest of the body.
TEST_F(RelayTest, SlowAnswersTimeOut) {
    const RelayBox client = box();
    const LinkSecrets secrets = createdBox(client);

    // The request went out and nothing comes back: 15 s after it was sent.
    relay.setFault(RelayStandIn::kPoll, {RelayFault::Kind::silent, 0, {}, 0});
    std::size_t before = relay.requests().size();
    auto silent = client.poll(secrets, kToken);
    ASSERT_TRUE(waitUntil([&] { return relay.requests().size() > before; }));
    settle();
    clientClock.advance(14s);
    EXPECT_FALSE(silent.isDone());
    clientClock.advance(1s);
    EXPECT_EQ(outcome(std::move(silent)), "DeviceLinkError(relay: timeout)");

    // The head came, the body stops half-way: 15 s after the head (whenever the client saw it).
    relay.setFault(RelayStandIn::kPoll, {RelayFault::Kind::stallBody, 0, {}, 0});
    before = relay.requests().size();
    auto stalled = client.poll(secrets, kToken);
    ASSERT_TRUE(waitUntil([&] { return relay.requests().size() > before; }));
    for (int i = 0; i < 3 && !stalled.isDone(); ++i) {
        waitUntil([&] { return stalled.isDone(); }, 100);
        clientClock.advance(15s);
    }
    EXPECT_EQ(outcome(std::move(stalled)), "DeviceLinkError(relay: timeout)");
}

// A server that takes the connection but never finishes the TLS handshake: the connect limit.
TEST_F(RelayTest, AConnectionThatNeverComesUpTimesOutAfterTenSeconds) {
    QTcpServer mute;
    ASSERT_TRUE(mute.listen(QHostAddress::LocalHost, 0));
    const RelayBox client(QStringLiteral("https://127.0.0.1:%1/ostrel-relay").arg(mute.serverPort()),
                          clientClock);
    auto poll = client.poll(freshSecrets(), kToken);
    ASSERT_TRUE(waitUntil([&] { return mute.hasPendingConnections(); }));
    settle();
    clientClock.advance(9s);
    EXPECT_FALSE(poll.isDone());
    clientClock.advance(1s);
    EXPECT_EQ(outcome(std::move(poll)), "DeviceLinkError(relay: timeout)");
}

TEST_F(RelayTest, ARefusedConnectionIsARelayFailureWithTheSocketMessage) {
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    const RelayBox client(QStringLiteral("https://127.0.0.1:%1/ostrel-relay").arg(port), clientClock);
    EXPECT_EQ(outcome(client.poll(freshSecrets(), kToken)),
              "DeviceLinkError(relay: Connection refused)");
}

// A relay whose certificate comes from an authority the app does not trust: the handshake
// fails, and that is not a relay failure.
TEST_F(RelayTest, AWrongCertificateAuthorityFailsTheHandshake) {
    RelayStandIn stranger(relayClock);
    stranger.start();  // its authority is never added to the trust
    const RelayBox client(stranger.baseUrl(), clientClock);
    EXPECT_THROW(waitFor(client.create(freshSecrets(), kToken, "offer")), TlsError);
    EXPECT_TRUE(stranger.requests().empty());
}

TEST(RelayUrl, OnlyUrlsThatKeepSecretsSecretAreUsed) {
    struct Case {
        const char* url;
        bool usable;
    };
    const Case cases[] = {
        {"https://relay.example.org/ostrel-relay", true},
        {"HTTPS://relay.example.org/ostrel-relay", true},
        {"http://127.0.0.1:8080/ostrel-relay", true},
        {"http://[::1]:8080/ostrel-relay", true},
        {"http://localhost/ostrel-relay", true},
        {"http://relay.example.org/ostrel-relay", false},
        {"http://10.0.0.1/ostrel-relay", false},
        {"ws://127.0.0.2/ostrel-relay", false},
        {"ftp://relay.example.org/ostrel-relay", false},
        {"https://user:pw@relay.example.org/ostrel-relay", false},
        {"https://relay.example.org/ostrel-relay?x=1", false},
        {"relay.example.org/ostrel-relay", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(usableRelayUrl(QString::fromUtf8(c.url)).has_value(), c.usable) << c.url;
    EXPECT_EQ(relaySocketEndpoint(*usableRelayUrl(QStringLiteral("https://r.example/ostrel-relay/")),
                                  QStringLiteral("/v1/web/b/phone"))
                  .toString(),
              QStringLiteral("wss://r.example/ostrel-relay/v1/web/b/phone"));
}

TEST_F(RelayTest, APlainHttpRelayElsewhereIsNeverContacted) {
    const RelayBox client(QStringLiteral("http://relay.example.org/ostrel-relay"), clientClock);
    EXPECT_EQ(outcome(client.create(freshSecrets(), kToken, "offer")),
              "DeviceLinkError(relay: the relay address must be https)");
}
