#include <gtest/gtest.h>

#include "app/add_linked_hosts.h"
#include "core/link/host_link.h"
#include "core/relay/link_window.h"
#include "core/relay/linked_hosts.h"
#include "relay/relay_fixture.h"
#include "support/app_support.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {

const QString kFingerprintA = QStringLiteral("SHA256:aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
const QString kFingerprintB = QStringLiteral("SHA256:bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");
const QString kFingerprintS = QStringLiteral("SHA256:sssssssssssssssssssssssssssssssssssssssssss");

HostPtr makeHost(const QString& id, const QString& name, const QString& user, const QString& fp,
                 SessionMode mode = SessionMode::plain) {
    auto host = std::make_shared<Host>(QStringList{name + QStringLiteral(".example")}, name, user, id);
    host->fingerprint = fp;
    host->mode = mode;
    return host;
}

// What the sending device does: fetch and open the offer, seal the servers for it, put.
void sendServers(const RelayBox& box, const std::string& code, const std::vector<HostPtr>& hosts,
                 const std::string& from) {
    const LinkSecrets secrets(code);
    const DeviceOffer offer = DeviceOffer::open(secrets, waitFor(box.offer(secrets)));
    Json payload = Json::object();
    payload["v"] = 1;
    payload["from"] = from;
    Json servers = Json::array();
    for (const HostPtr& host : hosts) servers.push_back(hostToLink(*host));
    payload["servers"] = std::move(servers);
    waitFor(box.put(secrets, encryptForDevice(offer, secrets, payload)));
}

std::string headersAndPaths(const std::vector<RelayRequest>& requests) {
    std::string text;
    for (const RelayRequest& r : requests) text += r.headText().toStdString();
    return text;
}

}  // namespace

// A whole link: this device opens a window; the other device, knowing only the code, fetches
// the offer and puts three servers (one behind another, one already saved here); this device
// receives them and saves the right records with the right jump links.
TEST_F(RelayTest, AFullReceiveSavesTheServersWithTheirJumpHosts) {
    TempDir dir;
    auto state = loadState(dir);
    const HostPtr saved = makeHost(QStringLiteral("5a5a5a5a5a5a5a5a"), QStringLiteral("Mine"),
                                   QStringLiteral("ops"), kFingerprintS, SessionMode::agent);
    waitFor(state->upsert(saved));

    const RelayBox client = box();
    const LinkWindow window(QStringLiteral("Linux · desk\x1b"), state->devicePublicKey());
    EXPECT_EQ(window.name(), QStringLiteral("Linux · desk"));
    waitFor(window.open(client));
    EXPECT_EQ(waitFor(window.receive(client)), std::nullopt);  // nothing yet

    // The sender's records: a bastion, a database behind it, and the host this device has.
    const HostPtr bastion = makeHost(QStringLiteral("0000000000000001"), QStringLiteral("Bastion"),
                                     QStringLiteral("root"), kFingerprintA);
    const HostPtr db = makeHost(QStringLiteral("0000000000000002"), QStringLiteral("DB"),
                                QStringLiteral("pg"), kFingerprintB, SessionMode::agent);
    db->jumpHostId = bastion->id;
    const HostPtr same = makeHost(QStringLiteral("0000000000000003"), QStringLiteral("Theirs"),
                                  QStringLiteral("ops"), kFingerprintS, SessionMode::agent);
    same->lastSessionId = QStringLiteral("s-7");
    same->templates.push_back({QStringLiteral("logs"), QStringLiteral("/var/log"), std::nullopt});
    sendServers(client, window.secrets().code(), {bastion, db, same}, "Phone \u202e· pixel");

    // The offer the sender opened is the one this window made.
    const LinkSecrets senderSecrets(window.secrets().code());
    EXPECT_EQ(DeviceOffer::open(senderSecrets, window.offer().seal(senderSecrets)), window.offer());

    const std::optional<ReceivedLink> link = waitFor(window.receive(client));
    ASSERT_TRUE(link);
    EXPECT_EQ(link->from, QStringLiteral("Phone · pixel"));
    ASSERT_EQ(link->hosts.size(), 3u);
    EXPECT_EQ(link->hosts[1]->jumpHostId, link->hosts[0]->id);
    EXPECT_NE(link->hosts[0]->id, bastion->id);  // fresh ids here

    const HostPtr open = waitFor(addLinkedHosts(*state, link->hosts));
    ASSERT_EQ(state->hosts().size(), 3u);
    const HostPtr& newBastion = state->hosts()[1];
    const HostPtr& newDb = state->hosts()[2];
    EXPECT_EQ(newBastion->name, QStringLiteral("Bastion"));
    EXPECT_EQ(newBastion->auth, AuthMethod::deviceKey);
    EXPECT_EQ(newBastion->jumpHostId, std::nullopt);
    EXPECT_EQ(newDb->name, QStringLiteral("DB"));
    EXPECT_EQ(newDb->jumpHostId, newBastion->id);
    // The saved host was not added again; it keeps its name and gains the session and templates.
    EXPECT_EQ(state->hosts()[0], saved);
    EXPECT_EQ(saved->name, QStringLiteral("Mine"));
    EXPECT_EQ(saved->lastSessionId, QStringLiteral("s-7"));
    EXPECT_EQ(saved->templates.size(), 1u);
    EXPECT_EQ(open, saved);

    // What is on disk is what is in memory.
    auto reloaded = loadState(dir);
    ASSERT_EQ(reloaded->hosts().size(), 3u);
    EXPECT_EQ(reloaded->hosts()[2]->jumpHostId, newBastion->id);
    EXPECT_EQ(reloaded->hosts()[0]->lastSessionId, QStringLiteral("s-7"));
}

// What travels where: the code and the offer key never leave the devices; the box credential
// goes only in the offer fetch's header and the put's body; the read token only in the poll's
// and the cancel's header (the relay is told its hash); nothing secret is in a URL; the log
// holds none of it.
TEST_F(RelayTest, SecretsGoOnlyWhereTheyBelong) {
    TempDir dir;
    auto state = loadState(dir);
    const RelayBox client = box();
    const LinkWindow window(QStringLiteral("desk"), state->devicePublicKey());
    waitFor(window.open(client));
    sendServers(client, window.secrets().code(),
                {makeHost(QStringLiteral("0000000000000001"), QStringLiteral("A"),
                          QStringLiteral("u"), kFingerprintA)},
                "phone");
    ASSERT_TRUE(waitFor(window.receive(client)));
    waitFor(window.cancel(client));

    const LinkSecrets& s = window.secrets();
    const std::string code = s.code();
    const std::string auth = s.boxAuth();
    const std::string token = window.readToken();
    const std::string offerKey = b64url(s.offerKey());
    const std::string privateKey = b64url(window.keyPair().privateKey());
    const std::string envelope =
        nlohmann::json::parse(relay.requests()[2].body.toStdString())["e"].get<std::string>();

    const auto& requests = relay.requests();
    ASSERT_EQ(requests.size(), 5u);  // create, offer, put, poll, cancel
    const char* expected[][2] = {{"POST", "/ostrel-relay/v1/box"},
                                 {"GET", "/offer"},
                                 {"PUT", ""},
                                 {"GET", ""},
                                 {"DELETE", ""}};
    for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].method, expected[i][0]);
        EXPECT_TRUE(requests[i].path.endsWith(expected[i][1]));
    }
    EXPECT_FALSE(requests[0].header("Authorization"));
    EXPECT_EQ(requests[1].header("Authorization"), QByteArray::fromStdString("Box " + auth));
    EXPECT_FALSE(requests[2].header("Authorization"));
    EXPECT_EQ(requests[3].header("Authorization"), QByteArray::fromStdString("Box " + token));
    EXPECT_EQ(requests[4].header("Authorization"), QByteArray::fromStdString("Box " + token));

    // Heads (request lines and headers) without the headers that carry a credential.
    std::string heads;
    for (const RelayRequest& r : requests) {
        RelayRequest bare = r;
        bare.headers.removeIf([](const auto& h) { return h.first.compare("Authorization", Qt::CaseInsensitive) == 0; });
        heads += bare.headText().toStdString();
    }
    std::string bodies;
    for (const RelayRequest& r : requests) bodies += r.body.toStdString();
    for (const std::string& secret : {code, auth, token, offerKey, privateKey, envelope})
        EXPECT_EQ(heads.find(secret), std::string::npos) << secret;
    for (const std::string& secret : {code, token, offerKey, privateKey})
        EXPECT_EQ(bodies.find(secret), std::string::npos) << secret;
    // The box credential only in the put.
    EXPECT_EQ(requests[0].body.toStdString().find(auth), std::string::npos);
    EXPECT_NE(requests[2].body.toStdString().find(auth), std::string::npos);
    EXPECT_EQ(headersAndPaths({requests[0], requests[2], requests[3], requests[4]}).find(auth),
              std::string::npos);

    const std::string log = logText().toStdString();
    for (const std::string& secret : {code, auth, token, offerKey, privateKey, envelope, s.boxId()})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    EXPECT_NE(log.find("relay poll: 200"), std::string::npos);
}

// A window dropped while its poll is out: the poll finishes on what it took along.
TEST_F(RelayTest, AWindowMayGoAwayWhileItPolls) {
    TempDir dir;
    auto state = loadState(dir);
    const RelayBox client = box();
    auto window = std::make_unique<LinkWindow>(QStringLiteral("desk"), state->devicePublicKey());
    waitFor(window->open(client));
    auto poll = window->receive(client);
    window.reset();
    EXPECT_EQ(waitFor(poll), std::nullopt);
}

TEST(LinkPayload, ReadingRules) {
    const auto payload = [](const char* servers, const char* from = nullptr) {
        std::string text = std::string(R"({"v":1,"servers":)") + servers;
        if (from) text += std::string(R"(,"from":)") + from;
        return nlohmann::json::parse(text + "}");
    };
    const char* a = R"({"id":"a","name":"A","addresses":["a"],"port":22,"user":"u","fp":"SHA256:a"})";
    const auto problem = [](const nlohmann::json& p) -> std::string {
        try {
            LinkWindow::parsePayload(p);
            return "ok";
        } catch (const DeviceLinkError& e) {
            return e.what();
        }
    };

    EXPECT_EQ(LinkWindow::parsePayload(payload("[]")).from, QStringLiteral("device"));
    EXPECT_EQ(LinkWindow::parsePayload(payload("[]", R"("")")).from, QStringLiteral("device"));
    EXPECT_EQ(LinkWindow::parsePayload(payload("[]", "42")).from, QStringLiteral("42"));
    // A jump to a server that was not sent, and a server that is its own jump host: dropped.
    const std::string selfAndStranger =
        std::string("[") +
        R"({"id":"b","jump":"b","name":"B","addresses":["b"],"port":22,"user":"u","fp":"SHA256:b"},)" +
        R"({"id":"c","jump":"zz","name":"C","addresses":["c"],"port":22,"user":"u","fp":"SHA256:c"}])";
    const ReceivedLink link = LinkWindow::parsePayload(payload(selfAndStranger.c_str()));
    EXPECT_EQ(link.hosts[0]->jumpHostId, std::nullopt);
    EXPECT_EQ(link.hosts[1]->jumpHostId, std::nullopt);

    EXPECT_EQ(problem(payload("[1]")), "DeviceLinkError(badPayload)");
    EXPECT_EQ(problem(payload((std::string("[") + a + "," + R"({"id":"x"}])").c_str())),
              "DeviceLinkError(badPayload)");
    std::string many = "[";
    for (std::size_t i = 0; i <= LinkWindow::kMaxServers; ++i) many += std::string(i ? "," : "") + a;
    EXPECT_EQ(problem(payload((many + "]").c_str())), "DeviceLinkError(badPayload)");
}

TEST(LinkedHosts, MergeRules) {
    const HostPtr saved = makeHost(QStringLiteral("5a5a5a5a5a5a5a5a"), QStringLiteral("Mine"),
                                   QStringLiteral("ops"), kFingerprintS, SessionMode::plain);
    saved->templates.push_back({QStringLiteral("own"), std::nullopt, std::nullopt});
    const HostPtr other = makeHost(QStringLiteral("6b6b6b6b6b6b6b6b"), QStringLiteral("Other"),
                                   QStringLiteral("root"), kFingerprintS);

    // The same key as a saved host but in agent mode with a session: the session is not
    // taken (another mode), the templates are not (it has its own).
    const HostPtr dup = makeHost(QStringLiteral("1000000000000001"), QStringLiteral("Dup"),
                                 QStringLiteral("ops"), kFingerprintS, SessionMode::agent);
    dup->lastSessionId = QStringLiteral("s-1");
    dup->templates.push_back({QStringLiteral("theirs"), std::nullopt, std::nullopt});
    // Behind the duplicate: its jump link points at the saved host.
    const HostPtr behind = makeHost(QStringLiteral("1000000000000002"), QStringLiteral("Behind"),
                                    QStringLiteral("u"), kFingerprintA, SessionMode::agent);
    behind->jumpHostId = dup->id;
    behind->lastSessionId = QStringLiteral("s-2");
    // A jump id that names nothing received.
    const HostPtr lost = makeHost(QStringLiteral("1000000000000003"), QStringLiteral("Lost"),
                                  QStringLiteral("u"), kFingerprintB);
    lost->jumpHostId = QStringLiteral("ffffffffffffffff");

    const LinkedHostsMerge merge = mergeLinkedHosts({saved, other}, {dup, behind, lost});
    EXPECT_EQ(merge.added, (std::vector<HostPtr>{behind, lost}));
    EXPECT_TRUE(merge.changed.empty());
    EXPECT_EQ(saved->lastSessionId, std::nullopt);
    EXPECT_EQ(saved->templates.size(), 1u);
    EXPECT_EQ(behind->jumpHostId, saved->id);
    EXPECT_EQ(lost->jumpHostId, std::nullopt);
    EXPECT_EQ(merge.open, behind);  // the saved target is plain: the first agent with a session

    // Nothing to open when no target is an agent host with a session.
    EXPECT_EQ(mergeLinkedHosts({}, {lost}).open, nullptr);
}
