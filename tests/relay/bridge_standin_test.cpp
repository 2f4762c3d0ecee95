// The stand-in's grant routes and bridge sockets, which the browser-access code will be
// tested against: checked here once through the app's own trust and the mailbox client's
// request path.

#include <gtest/gtest.h>

#include <QWebSocket>

#include "core/relay/relay_url.h"
#include "relay/relay_fixture.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Calls differ only in `auth`, so when a second PUT to the same grant is refused, it is because of
// that value alone.
Json grantBody(const std::string& auth) {
    Json target = Json::object();
    target["h"] = "host-id";
    target["p"] = "ssh-ed25519 AAAA";
    target["c"] = "confirmation";
    Json body = Json::object();
    body["auth"] = auth;
    body["until"] = 1900000000;
    body["mode"] = "relay";
    body["targets"] = Json::array({target});
    return body;
}

// Waits for the answer and gives only its status. The credential travels apart from the body: GET
// and DELETE below pass it here, while PUT has it inside its body and passes none.
int statusOf(const RelayBox& client, const char* method, const std::string& path,
             std::optional<std::string> credential, std::optional<Json> body = std::nullopt) {
    return waitFor(client.send(method, QString::fromStdString(path), std::move(credential),
                               std::move(body), QStringLiteral("test")))
        .status;
}

// A WebSocket of the phone's side, opened with {"auth"} as its first message.
class PhoneSocket {
public:
    // Connects to the server at once, with the handlers in place before open(). They capture
    // `this`, so the object must stay where it was made.
    PhoneSocket(const QUrl& url, const std::string& auth) {
        // Must be set before open(), as the TLS handshake uses it to decide whether the relay's
        // certificate is accepted.
        socket.setSslConfiguration(appSecurityContext());
        QObject::connect(&socket, &QWebSocket::connected, [this, auth] {
            // The credential is put into the JSON without escaping, so it must hold no quotes or
            // backslashes; b64url() output fits.
            socket.sendTextMessage(QString::fromStdString(R"({"auth":")" + auth + R"("})"));
        });
        QObject::connect(&socket, &QWebSocket::textMessageReceived,
                         [this](const QString& m) { texts << m; });
        // Bytes are collected across messages, because how a stream is cut into messages is not
        // part of what is tested.
        QObject::connect(&socket, &QWebSocket::binaryMessageReceived,
                         [this](const QByteArray& b) { bytes += b; });
        QObject::connect(&socket, &QWebSocket::disconnected, [this] { closed = true; });
        socket.open(url);
    }
    QWebSocket socket;
    QStringList texts;
    QByteArray bytes;
    bool closed = false;
};

}  // namespace

// The steps build on each other's state: no grant at first, then one made by PUT, and none again
// after DELETE.
TEST_F(RelayTest, StandInGrantRoutes) {
    const RelayBox client = box();
    const std::string grant = b64url(randomBytes(16));
    const std::string auth = b64url(randomBytes(32));
    const std::string path = "/v1/web/" + grant;
    EXPECT_EQ(statusOf(client, "GET", path, auth), 404);
    EXPECT_EQ(statusOf(client, "PUT", path, std::nullopt, grantBody(auth)), 200);
    // An existing grant can be replaced only with the credential it was made with. The GET after
    // this shows that the refused PUT left the first one in force.
    EXPECT_EQ(statusOf(client, "PUT", path, std::nullopt, grantBody("other")), 403);
    EXPECT_EQ(statusOf(client, "GET", path, auth), 204);
    EXPECT_EQ(statusOf(client, "GET", path, "other"), 403);
    // The fault answers in place of the route, so a PUT that succeeded before now gives 422. It
    // has to be cleared before the steps that follow.
    relay.setFault(RelayStandIn::kWebPut, {RelayFault::Kind::status, 422, "not confirmed"});
    EXPECT_EQ(statusOf(client, "PUT", path, std::nullopt, grantBody(auth)), 422);
    relay.clearFaults();
    EXPECT_EQ(statusOf(client, "DELETE", path, auth), 204);
    EXPECT_EQ(statusOf(client, "DELETE", path, auth), 404);
}

TEST_F(RelayTest, StandInBridgeCarriesBytesBothWays) {
    const RelayBox client = box();
    const std::string grant = b64url(randomBytes(16));
    const std::string auth = b64url(randomBytes(32));
    ASSERT_EQ(statusOf(client, "PUT", "/v1/web/" + grant, std::nullopt, grantBody(auth)), 200);
    const QUrl base = *usableRelayUrl(relay.baseUrl());
    const QString phonePath = QStringLiteral("/v1/web/%1/phone").arg(QString::fromStdString(grant));

    // A wrong credential: closed with 4403.
    PhoneSocket intruder(relaySocketEndpoint(base, phonePath), "wrong");
    ASSERT_TRUE(waitUntil([&] { return intruder.closed; }));
    EXPECT_EQ(intruder.socket.closeCode(), 4403);

    PhoneSocket phone(relaySocketEndpoint(base, phonePath), auth);
    // The relay has to know the phone's socket before a stream is opened, as the news of the
    // stream is sent over it.
    ASSERT_TRUE(waitUntil([&] { return relay.phoneConnected(QString::fromStdString(grant)); }));
    const QString id = relay.openBrowserStream(QString::fromStdString(grant), 1);
    ASSERT_TRUE(waitUntil([&] { return !phone.texts.isEmpty(); }));
    // The 1 given to openBrowserStream() comes back as "t", and the stream's id stands in the
    // message as a bare number.
    EXPECT_EQ(phone.texts.first(), QStringLiteral(R"({"open":%1,"t":1})").arg(id));

    // Each stream has a socket of its own under the phone's path, with the id as the last part and
    // the same credential as its first message.
    PhoneSocket stream(relaySocketEndpoint(base, phonePath + QLatin1Char('/') + id), auth);
    ASSERT_TRUE(waitUntil([&] { return relay.streamAttached(id); }));
    relay.browserSend(id, "from the browser");
    ASSERT_TRUE(waitUntil([&] { return stream.bytes == "from the browser"; }));
    stream.socket.sendBinaryMessage("from the phone");
    ASSERT_TRUE(waitUntil([&] { return relay.browserReceived(id) == "from the phone"; }));

    // Ending the grant closes the phone's control socket and the attached stream together.
    relay.endGrant(QString::fromStdString(grant));
    ASSERT_TRUE(waitUntil([&] { return phone.closed && stream.closed; }));
    EXPECT_EQ(phone.socket.closeCode(), 4404);
    // The upgrade requests carried no credential.
    for (const RelayRequest& r : relay.requests())
        EXPECT_EQ(r.headText().toStdString().find(auth), std::string::npos);
}
