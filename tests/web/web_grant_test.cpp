// Grants as they are stored, the targets the relay is told, the agent command for a browser
// key, and loading the stored list: without servers.

#include <gtest/gtest.h>

#include "core/web/web_access.h"
#include "core/web/web_grant.h"
#include "core/web/web_keys.h"
#include "core/web/web_targets.h"
#include "support/fake_clock.h"
#include "support/memory_secret_store.h"
#include "support/test_support.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Checks the parts of browser access that need no connection: grants written as JSON and read
// back, hosts turned into relay targets, the shell command that adds a browser key, and the filter
// for device ids. The last test adds a secret store in memory and a fake clock to follow a grant
// from saving to expiry. The helpers supply hosts and one fully filled grant. Many results are
// compared as whole strings, so a change of key order, spacing or escaping counts as a change of
// the format.
HostPtr hostWith(QStringList addresses, int port) {
    auto host = std::make_shared<Host>(std::move(addresses), QStringLiteral("h"), QStringLiteral("u"));
    host->port = port;
    return host;
}

// Turns the whole list into one string, so a single comparison covers the number of targets, their
// order and the fields that must be absent.
std::string dump(const std::vector<WebRelayTarget>& targets) {
    Json list = Json::array();
    for (const WebRelayTarget& target : targets) list.push_back(target.toJson());
    return dumpJson(list);
}

WebGrant phoneGrant() {
    WebGrant grant;
    grant.box = QStringLiteral("bx");
    grant.auth = QStringLiteral("au");
    grant.name = QStringLiteral("Firefox “work”");
    grant.until = 1900000123;
    grant.transport = WebTransport::phone;
    grant.view = true;
    // Given in the order h2, h1 while the stored text has h1 first: servers are kept sorted by id.
    // Targets keep the order given, because other data points at them by position.
    grant.servers = {{QStringLiteral("h2"), QStringLiteral("d2")}, {QStringLiteral("h1"), QStringLiteral("d1")}};
    grant.targets = {{QStringLiteral("10.0.0.1"), 22}, {QStringLiteral("db.lan"), 2222}};
    return grant;
}

}  // namespace

TEST(WebGrantTest, StoredFormIsExactAndReadsBack) {
    const WebGrant phone = phoneGrant();
    EXPECT_EQ(WebGrant::encodeAll({phone}).toStdString(),
              R"([{"box":"bx","auth":"au","name":"Firefox “work”","until":1900000123,)"
              R"("transport":"phone","view":true,"servers":{"h1":"d1","h2":"d2"},)"
              R"("targets":[{"h":"10.0.0.1","p":22},{"h":"db.lan","p":2222}]}])");
    EXPECT_EQ(WebGrant::decodeAll(WebGrant::encodeAll({phone})), std::vector<WebGrant>{phone});

    // A relay grant keeps no targets and no "view" when it may type.
    WebGrant relay = phone;
    // The copy still holds the two targets of the phone grant. Their absence below therefore comes
    // from the transport, not from an empty list.
    relay.transport = WebTransport::relay;
    relay.view = false;
    EXPECT_EQ(dumpJson(relay.toJson()),
              R"({"box":"bx","auth":"au","name":"Firefox “work”","until":1900000123,)"
              R"("transport":"relay","servers":{"h1":"d1","h2":"d2"}})");
    EXPECT_EQ(webTransportName(WebTransport::relay), QStringLiteral("relay"));
}

// Optional fields of a wrong kind fall back to a default, but a missing or mistyped required
// field, server or target empties the whole list, even if another entry in it is good.
TEST(WebGrantTest, ReadingIsLenientWhereItMayBeAndAllOrNothingElsewhere) {
    struct Case {
        const char* stored;
        std::size_t grants;
    };
    const Case cases[] = {
        {"", 0},
        {"not json", 0},
        {R"({"box":"b","auth":"a","until":5})", 0},  // not a list
        {R"([{"box":"b","auth":"a","until":5},{"box":1,"auth":"a","until":5}])", 0},
        {R"([{"auth":"a","until":5}])", 0},
        {R"([{"box":"b","auth":"a","until":"soon"}])", 0},
        {R"([{"box":"b","auth":"a","until":5,"servers":{"h":7}}])", 0},
        {R"([{"box":"b","auth":"a","until":5,"targets":[{"h":"x"}]}])", 0},
        {R"([{"box":"b","auth":"a","until":5}])", 1},
        {R"([{"box":"b","auth":"a","until":5},{"box":"c","auth":"a","until":6}])", 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WebGrant::decodeAll(QString::fromUtf8(c.stored)).size(), c.grants) << c.stored;

    const WebGrant minimal = WebGrant::decodeAll(QStringLiteral(
        R"([{"box":"b","auth":"a","until":5.9,"transport":"pigeon","view":"yes"}])"))[0];
    // What the odd values turn into: 5.9 is cut to 5, the unknown transport "pigeon" becomes
    // relay, and "yes" is no boolean, so the grant is not view-only.
    EXPECT_EQ(minimal.name, QString());
    EXPECT_EQ(minimal.until, 5);
    EXPECT_EQ(minimal.transport, WebTransport::relay);
    EXPECT_FALSE(minimal.view);
    EXPECT_TRUE(minimal.servers.empty());
    EXPECT_TRUE(minimal.targets.empty());

    // Expired from its very second on.
    const auto at = [](std::int64_t s) { return std::chrono::system_clock::time_point(std::chrono::seconds(s)); };
    // The end is exclusive: with `until` at 5 the grant still holds at second 4 and is over at
    // second 5.
    EXPECT_FALSE(minimal.expired(at(4)));
    EXPECT_TRUE(minimal.expired(at(5)));
}

TEST(WebGrantTest, TargetsForPhoneAndRelayGrants) {
    const HostPtr two = hostWith({QStringLiteral("10.0.0.1"), QStringLiteral("fd00::1")}, 22);
    const HostPtr one = hostWith({QStringLiteral("db.lan")}, 2222);

    const WebTargetPlan phone = webTargets({two, one});
    // Each inner list belongs to one host and holds positions in the flat target list. The first
    // host has two addresses and gets 0 and 1, the second follows with 2.
    EXPECT_EQ(phone.indices, (std::vector<std::vector<int>>{{0, 1}, {2}}));
    EXPECT_EQ(dump(phone.targets),
              R"([{"h":"10.0.0.1","p":22},{"h":"fd00::1","p":22},{"h":"db.lan","p":2222}])");

    // One target per host (its first address) with the hash of its code: SHA-256("abc").
    const WebTargetPlan relay =
        webRelayTargets({two, one}, {{two->id, QStringLiteral("abc")}, {one->id, QStringLiteral("é")}});
    // With one target per host the positions differ from the phone plan: the second host is now at
    // 1, although the first has two addresses.
    EXPECT_EQ(relay.indices, (std::vector<std::vector<int>>{{0}, {1}}));
    ASSERT_EQ(relay.targets.size(), 2u);
    // The 32 hash bytes are written as URL-safe Base64 without padding, which gives 43 characters.
    EXPECT_EQ(dumpJson(relay.targets[0].toJson()),
              R"({"h":"10.0.0.1","p":22,"c":"ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0"})");
    // UTF-8 bytes of the code: SHA-256 of C3 A9.
    EXPECT_EQ(relay.targets[1].c, QStringLiteral("SplVfkAzw1Od4utlRyAXytX5VX96BiWgnxw_biumnEw"));
}

TEST(WebGrantTest, BrowserKeyCommandAndDeviceIds) {
    // The name holds a shell substitution. In the expected command it stands in single quotes, so
    // the remote shell passes it on as text instead of running it.
    const DeviceOffer offer(newLinkCode(),
                            "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl",
                            Bytes(32, 7), "Anna $(id) browser", "web", 1900000000);
    // The expiry comes from the argument (1900003600), not from the offer, which ends at
    // 1900000000. The PATH prefix lets a remote shell find an agent in the user's own bin folder,
    // and 2>&1 brings its error text back with the output.
    EXPECT_EQ(webAddCommand(offer, 1900003600, QStringLiteral("BOXID.c0de-_"), true),
              QStringLiteral("env PATH=\"$HOME/.local/bin:$PATH\" ostrel-ssh devices add --json "
                             "--key 'ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl' "
                             "--name 'Anna $(id) browser' --platform web --expires 1900003600 "
                             "--view --confirm BOXID.c0de-_ 2>&1"));
    // Without a code and without view-only both options vanish, rather than being passed empty.
    EXPECT_TRUE(webAddCommand(offer, 5, std::nullopt, false)
                    .endsWith(QStringLiteral(" --platform web --expires 5 2>&1")));

    struct Case {
        QString id;
        bool sent;
    };
    // Accepted are lowercase hex digits, up to 32 of them. The rows test the limit from both sides
    // (32 and 33), capitals, an empty id, shell characters and a line break.
    const Case cases[] = {
        {QStringLiteral("0123abcd"), true},
        {QString(32, u'f'), true},
        {QString(33, u'f'), false},
        {QStringLiteral("0123ABCD"), false},
        {QString(), false},
        {QStringLiteral("12; rm -rf ~"), false},
        {QStringLiteral("ab\n12"), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isWebDeviceId(c.id), c.sent) << c.id.toStdString();
        // An id that may not reach a shell never touches the connection (there is none).
        if (!c.sent) {
            // The connection is null, so the id has to be checked before the connection is used.
            EXPECT_NO_THROW(waitFor(revokeWebKey(nullptr, c.id)));
        }
    }
}

TEST(WebGrantTest, LoadingDropsExpiredGrantsAndWritesTheListBack) {
    FakeClock clock;
    MemorySecretStore secrets;
    // Only the store and the clock are set: loading is expected to need neither a client nor a
    // relay.
    WebAccessContext context;
    context.secrets = &secrets;
    context.clock = &clock;
    // Taken from the fake clock, as the expiry is judged by that clock and not by the real time.
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(clock.wallNow().time_since_epoch()).count();

    WebGrant ending = phoneGrant();
    ending.until = now + 60;
    WebGrant later = phoneGrant();
    later.box = QStringLiteral("later");
    later.until = now + 4 * 3600;
    waitFor(saveWebGrants(context, {ending, later}));
    // Read once before the clock moves, to show that both grants were stored and that loading
    // keeps what is still valid.
    EXPECT_EQ(waitFor(webGrants(context)).size(), 2u);

    // Lands exactly on the end of the first grant, which already counts as expired in that second.
    clock.advance(std::chrono::seconds(60));
    EXPECT_EQ(waitFor(webGrants(context)), std::vector<WebGrant>{later});
    // Loading also writes: the store now holds the shortened list. Code that still needs the
    // device ids of an expired grant has to read them before a load drops them.
    EXPECT_EQ(secrets.values[QStringLiteral("web_grants")], WebGrant::encodeAll({later}));

    // A damaged entry reads as none, without an error.
    secrets.values[QStringLiteral("web_grants")] = QStringLiteral("[{\"box\":");
    EXPECT_TRUE(waitFor(webGrants(context)).empty());
}
