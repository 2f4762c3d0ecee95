/*
 * Checks how a host becomes link JSON through hostToLink, how hostFromLink reads it back, and in
 * which order linkSendOrder puts hosts for sending. Two sample hosts, one with its optional parts
 * filled and one without, feed the writing and round-trip tests, while one-key edits of a small
 * valid object feed the reading tests. A refusal is turned into the text of its DeviceLinkError,
 * or "ok" when nothing is thrown, so accepted and refused rows can share one table. The ordering
 * test builds its own hosts and compares objects by address.
 */
#include <gtest/gtest.h>

#include "core/link/host_link.h"
#include "link/vectors.h"
#include "ostrel_core/link_crypto.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {

// The values are repeated literally in the JSON that WritesKeysInOrder expects, so the two must
// change together. Several differ on purpose from what a received host ends up with: auth is key
// here, for example, and must arrive as deviceKey.
Host fullHost() {
    Host host({QStringLiteral("db.internal"), QStringLiteral("10.0.0.5")},
              QStringLiteral("Zażółć DB"), QStringLiteral("postgres"),
              QStringLiteral("8899aabbccddeeff"));
    host.port = 2222;
    host.auth = AuthMethod::key;
    host.keyId = QStringLiteral("00000000000000aa");
    host.mode = SessionMode::agent;
    host.tmux = true;
    host.fingerprint = QStringLiteral("SHA256:vPaKUBBhNwdQHM4v7LZz2lsFgTU6dLxyH7dV/5sjBWM");
    host.lastSessionId = QStringLiteral("s-42");
    host.terminalTheme = QStringLiteral("light");
    host.jumpHostId = QStringLiteral("0011223344556677");
    // Present in order to be dropped: the expected JSON has no key for forwards, and a received
    // host must have none. The same goes for auth, keyId and terminalTheme.
    host.forwards.push_back(PortForward{ForwardKind::local, 8080, QStringLiteral("db"), 5432});
    host.templates.push_back(
        {QStringLiteral("logs"), QStringLiteral("/var/log"), QStringLiteral("tail -f syslog")});
    // Tells an empty text from a missing one: the empty directory is still written as "dir":"",
    // while the absent command leaves no "cmd" key at all.
    host.templates.push_back({QStringLiteral("home"), QString(), std::nullopt});
    return host;
}

// Sets no fingerprint. Both tests that use this host fill one in before writing it, because the
// reader refuses a link without "fp".
Host plainHost() {
    return Host({QStringLiteral("203.0.113.7")}, QStringLiteral("Bastion"), QStringLiteral("ops"),
                QStringLiteral("0011223344556677"));
}

// Catches DeviceLinkError alone. Any other exception, such as one from the JSON library, escapes
// and fails the test instead of passing for a refusal.
std::string linkErrorOf(const Json& link) {
    try {
        hostFromLink(link);
    } catch (const DeviceLinkError& e) {
        return e.what();
    }
    return "ok";
}

// The baseline that must be accepted as it stands, or the one-key edits below would prove nothing.
// It also shows how little is demanded: a one-character id and "SHA256:x" as fingerprint both
// pass.
Json validLink() {
    return Json::parse(
        R"({"id":"1","name":"n","addresses":["a"],"port":22,"user":"u","fp":"SHA256:x","mode":"agent","tmux":true})");
}

// Replaces a key or adds it: "session" and "templates" are not in the baseline. A nullptr value
// stores a JSON null, which is a different case from a key removed by without().
Json with(const char* key, const Json& value) {
    Json link = validLink();
    link[key] = value;
    return link;
}

Json without(const char* key) {
    Json link = validLink();
    link.erase(key);
    return link;
}

}  // namespace

TEST(HostLink, WritesKeysInOrder) {
    // Compares the dumped text and not the values, so key order and spacing count. "jump" belongs
    // between "id" and "name".
    EXPECT_EQ(dumpJson(hostToLink(fullHost())),
              R"({"id":"8899aabbccddeeff","jump":"0011223344556677","name":"Zażółć DB",)"
              R"("addresses":["db.internal","10.0.0.5"],"port":2222,"user":"postgres",)"
              R"("fp":"SHA256:vPaKUBBhNwdQHM4v7LZz2lsFgTU6dLxyH7dV/5sjBWM","mode":"agent",)"
              R"("tmux":true,"session":"s-42","templates":[{"name":"logs","dir":"/var/log",)"
              R"("cmd":"tail -f syslog"},{"name":"home","dir":""}]})");
    Host plain = plainHost();
    plain.fingerprint = QStringLiteral("SHA256:x");
    EXPECT_EQ(dumpJson(hostToLink(plain)),
              R"({"id":"0011223344556677","name":"Bastion","addresses":["203.0.113.7"],)"
              R"("port":22,"user":"ops","fp":"SHA256:x","mode":"plain","tmux":false})");
    // Empty optional texts are left out like missing ones.
    plain.jumpHostId = QString();
    plain.lastSessionId = QString();
    EXPECT_EQ(hostToLink(plain).contains("jump"), false);
    EXPECT_EQ(hostToLink(plain).contains("session"), false);
}

TEST(HostLink, RoundTripsWhatTravels) {
    for (const Host& original : {fullHost(), plainHost()}) {
        Host sent = original;
        // The reader refuses a link without a fingerprint, so the plain host could not make the
        // trip without this one.
        if (!sent.fingerprint) sent.fingerprint = QStringLiteral("SHA256:abc");
        const Host received = hostFromLink(hostToLink(sent));
        EXPECT_NE(received.id, sent.id);  // a fresh id of its own
        // The same length as the sample ids, such as "8899aabbccddeeff".
        EXPECT_EQ(received.id.size(), 16);
        EXPECT_EQ(received.name, sent.name);
        EXPECT_EQ(received.addresses, sent.addresses);
        EXPECT_EQ(received.port, sent.port);
        EXPECT_EQ(received.user, sent.user);
        EXPECT_EQ(received.fingerprint, sent.fingerprint);
        EXPECT_EQ(received.mode, sent.mode);
        EXPECT_EQ(received.tmux, sent.tmux);
        EXPECT_EQ(received.lastSessionId, sent.lastSessionId);
        EXPECT_EQ(received.templates, sent.templates);
        // What stays on the sending device.
        EXPECT_EQ(received.auth, AuthMethod::deviceKey);
        EXPECT_EQ(received.keyId, std::nullopt);
        // The jump id names a host by the sender's id, and a received host gets a new id, so the
        // reference would not match here.
        EXPECT_EQ(received.jumpHostId, std::nullopt);
        EXPECT_TRUE(received.forwards.empty());
        EXPECT_EQ(received.terminalTheme, std::nullopt);
        // Written again, only the id differs.
        Json again = hostToLink(received);
        Json first = hostToLink(sent);
        first.erase("id");
        // Erased from the first dump only. The received host must write no "jump", and if it did,
        // the two dumps would differ. For the plain host there is nothing to erase, which is
        // harmless.
        first.erase("jump");
        again.erase("id");
        EXPECT_EQ(dumpJson(again), dumpJson(first));
    }
}

TEST(HostLink, ReadsTheSealedVectorServers) {
    // The vector keeps the plaintext as a string that itself holds JSON, hence the second parse.
    const Json payload = Json::parse(linkVectors()["payload"]["plaintext"].get<std::string>());
    const Host bastion = hostFromLink(payload["servers"][0]);
    const Host db = hostFromLink(payload["servers"][1]);
    EXPECT_EQ(bastion.port, 2222);
    EXPECT_TRUE(bastion.tmux);
    EXPECT_EQ(bastion.mode, SessionMode::plain);
    EXPECT_EQ(db.name, QStringLiteral("Zażółć DB"));
    EXPECT_EQ(db.mode, SessionMode::agent);
    EXPECT_EQ(db.lastSessionId, QStringLiteral("s-42"));
    // Must stop the test here on a mismatch, since the next line indexes the first element.
    ASSERT_EQ(db.templates.size(), 1u);
    EXPECT_EQ(db.templates[0].cmd, QStringLiteral("tail -f syslog"));
}

TEST(HostLink, RefusesMalformedHosts) {
    // Apart from the rows that replace the whole value, each link differs from the baseline in one
    // key, so a failure points at that key. The port rows sit on the limits and on values that a
    // careless conversion would let through: 18446744073709551615 cut to 16 bits is 65535, a valid
    // port, and 22.5 cut to an integer is 22. A null "templates" or "session" counts as missing,
    // whereas a wrong type is refused.
    const struct {
        const char* name;
        Json link;
        std::string error;
    } cases[] = {
        {"valid", validLink(), "ok"},
        {"not an object", Json::array(), "DeviceLinkError(badPayload)"},
        {"no fp", without("fp"), "DeviceLinkError(badPayload)"},
        {"MD5 fp", with("fp", "MD5:aa:bb"), "DeviceLinkError(badPayload)"},
        {"lower-case prefix", with("fp", "sha256:x"), "DeviceLinkError(badPayload)"},
        {"empty fp", with("fp", ""), "DeviceLinkError(badPayload)"},
        {"fp not a text", with("fp", 5), "DeviceLinkError(badPayload)"},
        {"no addresses", without("addresses"), "DeviceLinkError(badPayload)"},
        {"empty addresses", with("addresses", Json::array()), "DeviceLinkError(badPayload)"},
        {"address not a text", with("addresses", Json::array({1})), "DeviceLinkError(badPayload)"},
        {"addresses a text", with("addresses", "a"), "DeviceLinkError(badPayload)"},
        {"port 0", with("port", 0), "DeviceLinkError(badPayload)"},
        {"port 65536", with("port", 65536), "DeviceLinkError(badPayload)"},
        {"port 65535", with("port", 65535), "ok"},
        {"port -1", with("port", -1), "DeviceLinkError(badPayload)"},
        {"huge port", with("port", 18446744073709551615ull), "DeviceLinkError(badPayload)"},
        {"port as text", with("port", "22"), "DeviceLinkError(badPayload)"},
        {"port with a fraction", with("port", 22.5), "DeviceLinkError(badPayload)"},
        {"no port", without("port"), "DeviceLinkError(badPayload)"},
        {"no name", without("name"), "DeviceLinkError(badPayload)"},
        {"name not a text", with("name", 1), "DeviceLinkError(badPayload)"},
        {"no user", without("user"), "DeviceLinkError(badPayload)"},
        {"session not a text", with("session", 1), "DeviceLinkError(badPayload)"},
        {"templates not a list", with("templates", "x"), "DeviceLinkError(badPayload)"},
        {"template without a name", with("templates", Json::parse(R"([{"dir":"/"}])")),
         "DeviceLinkError(badPayload)"},
        {"template not an object", with("templates", Json::array({1})),
         "DeviceLinkError(badPayload)"},
        {"null templates", with("templates", nullptr), "ok"},
        {"null session", with("session", nullptr), "ok"},
    };
    for (const auto& c : cases) EXPECT_EQ(linkErrorOf(c.link), c.error) << c.name;
}

TEST(HostLink, ReadsModeAndTmuxForgivingly) {
    // Unlike the keys above, a bad mode or tmux does not refuse the host. The baseline holds agent
    // and true, so a fallback to plain or false is visible, and the other column shows that its
    // neighbour stays untouched. Only a JSON true turns tmux on; "true" and 1 do not.
    const struct {
        const char* name;
        Json link;
        SessionMode mode;
        bool tmux;
    } cases[] = {
        {"agent", validLink(), SessionMode::agent, true},
        {"unknown mode", with("mode", "mosh"), SessionMode::plain, true},
        {"no mode", without("mode"), SessionMode::plain, true},
        {"mode not a text", with("mode", 1), SessionMode::plain, true},
        {"tmux as text", with("tmux", "true"), SessionMode::agent, false},
        {"tmux as 1", with("tmux", 1), SessionMode::agent, false},
        {"no tmux", without("tmux"), SessionMode::agent, false},
    };
    for (const auto& c : cases) {
        const Host host = hostFromLink(c.link);
        EXPECT_EQ(host.mode, c.mode) << c.name;
        EXPECT_EQ(host.tmux, c.tmux) << c.name;
    }
}

TEST(HostLink, SendsJumpHostsFirstAndOnce) {
    const auto make = [](const char* name) {
        return std::make_shared<Host>(QStringList{QStringLiteral("a")}, QString::fromUtf8(name),
                                      QStringLiteral("u"));
    };
    const HostPtr outer = make("outer"), jump = make("jump"), a = make("a"), b = make("b"),
                  c = make("c");
    const HostPtr twin = std::make_shared<Host>(*a);  // same contents, another host object
    // Compares addresses, so it answers properly only when given the very object behind the
    // pointer. A copy would get an empty chain and the expected orders would not come out. The
    // twin has no chain for the same reason.
    const auto chain = [&](const Host& host) -> std::vector<HostPtr> {
        if (&host == a.get() || &host == b.get()) return {jump, outer};  // nearest first
        if (&host == jump.get()) return {outer};
        return {};
    };
    const auto names = [](const std::vector<HostPtr>& hosts) {
        QStringList out;
        for (const HostPtr& host : hosts) out << host->name;
        return out.join(u',');
    };
    // The chain of a is jump, outer, and it is sent in reverse, before a itself. The chain of b is
    // the same and has gone out already, so only b is added.
    EXPECT_EQ(names(linkSendOrder({a, b}, chain)), QStringLiteral("outer,jump,a,b"));
    // The list order holds where no chain interferes: c stays first, b pulls outer and jump in
    // ahead of itself, and the jump listed last is not sent again.
    EXPECT_EQ(names(linkSendOrder({c, b, jump}, chain)), QStringLiteral("c,outer,jump,b"));
    EXPECT_EQ(names(linkSendOrder({a, a, outer}, chain)), QStringLiteral("outer,jump,a"));
    // Outer, jump, a and twin make four. Telling hosts apart by their contents would give three.
    EXPECT_EQ(linkSendOrder({a, twin}, chain).size(), 4u);
    EXPECT_TRUE(linkSendOrder({}, chain).empty());
}
