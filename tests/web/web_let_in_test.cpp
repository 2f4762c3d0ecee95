// Letting a browser in to agent servers of throwaway sshd servers (the agent stand-in records
// the browser keys) through the relay stand-in; ending, sweeping and timing out grants.

#include <QFile>
#include <QUrl>

#include "core/relay/app_http.h"
#include "core/link/describe_link_error.h"
#include "core/relay/relay_box.h"
#include "core/web/web_access.h"
#include "core/web/web_keys.h"
#include "core/web/web_let_in.h"
#include "l10n/app_localizations.h"
#include "ssh/ssh_test_support.h"
#include "support/app_support.h"
#include "support/fake_clock.h"
#include "support/relay/relay_standin.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Lets a browser in over real SSH connections and a local relay, then ends the grants again.
// `WebLetIn` adds the browser's key on the chosen hosts in turn, registers the grant at the relay,
// puts the sealed server list into the browser's mailbox and stores the grant. Later tests start
// from stored grants and end them at start, by timer or by a sweep. The fixture's `context` hands
// over store, relay address, client opener, host lookup and clock. Results are read from the
// agent's records, the authorized keys and the requests the relay saw.
const char* statusName(LinkStatus status) {
    switch (status) {
        case LinkStatus::idle: return "idle";
        case LinkStatus::working: return "working";
        case LinkStatus::ok: return "ok";
        case LinkStatus::failed: return "failed";
    }
    return "?";
}

// The cast cuts off fractions of a second. Tests on the real clock therefore take the time before
// and after a call and accept a result between the two.
std::int64_t secondsOf(std::chrono::system_clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

// The browser's side: a link code, its own keys, an offer with the platform "web", and the
// mailbox it waits at.
struct Browser {
    // Members are initialised in the order they are declared, so `code` must stay before
    // `secrets`, and both `code` and `keys` before `offer`. The offer ends 300 seconds after
    // `now`; passing a time 301 seconds back gives one that ran out a second ago.
    explicit Browser(std::chrono::system_clock::time_point now = std::chrono::system_clock::now())
        : code(newLinkCode()),
          secrets(code),
          keys(LinkKeyPair::generate()),
          readToken(b64url(randomBytes(32))),
          offer(code, Ed25519Key::generate().authorizedKey().toStdString(), keys.publicKey(),
                "Firefox on desk", "web", secondsOf(now) + 300) {}

    std::string code;
    LinkSecrets secrets;
    LinkKeyPair keys;
    // Handed over when the mailbox is created and shown again when polling it, so the same value
    // has to serve both calls.
    std::string readToken;
    DeviceOffer offer;
};

class WebLetInTest : public SshTest {
protected:
    void SetUp() override {
        SshTest::SetUp();
        // A skip in the base class only returns from its own SetUp. Without this line the rest
        // would go on without a usable sshd.
        if (IsSkipped()) return;
        state = loadState(dir);
        deviceKey = state->deviceKey();
        // The relay has to run before its address and certificate are asked for, and the
        // certificate must be accepted before the first HTTPS request.
        relay.start();
        relayUrl = relay.baseUrl();
        addTestTrustRoot(relay.caCertificate());
    }

    Sshd* agentServer() {
        Sshd* sshd = startSshd();
        sshd->installAgent();
        return sshd;
    }

    HostPtr hostFor(const Sshd& sshd, const char* name) {
        auto host = std::make_shared<Host>(QStringList{QStringLiteral("127.0.0.1")},
                                           QString::fromUtf8(name), Sshd::keyUser());
        host->port = sshd.port();
        host->mode = SessionMode::agent;
        // Known in advance, so connecting raises no question about an unknown host key. The same
        // value is later sent to the browser as "fp".
        host->fingerprint = sshd.hostFingerprint();
        return host;
    }

    // Built anew for each use, with the relay address as it stands at that moment; a test can
    // change `relayUrl` between two calls. The clock is held by pointer and must outlive whatever
    // keeps the context.
    WebAccessContext context(Clock& clock = Clock::system()) {
        WebAccessContext c;
        c.secrets = &state->secrets();
        c.relayUrl = relayUrl;
        c.openClient = [this](HostPtr host) {
            // Notes each host a client is opened for, which lets a test prove that no connection
            // was tried.
            opened << host->name;
            return state->openClient(host);
        };
        c.hostById = [this](const QString& id) { return state->hostById(id); };
        c.clock = &clock;
        return c;
    }

    std::unique_ptr<WebLetIn> letInFor(const Browser& browser) {
        auto letIn = std::make_unique<WebLetIn>(browser.offer, browser.secrets,
                                                QStringLiteral("Linux · desk"), context());
        // The owner moves to the caller on return, so the handler keeps the plain pointer. With
        // the same object as sender and context, the connection ends together with it.
        WebLetIn* raw = letIn.get();
        QObject::connect(raw, &WebLetIn::rowChanged, raw, [this, raw](const QString& id) {
            rows << state->hostById(id)->name + u' ' + QLatin1String(statusName(raw->status(id)));
        });
        return letIn;
    }

    // Must run before the let-in is started: the payload is put into this mailbox, and the browser
    // polls it with its read token.
    void openMailbox(const Browser& browser) {
        waitFor(RelayBox(relay.baseUrl()).create(browser.secrets, browser.readToken,
                                                 browser.offer.seal(browser.secrets)));
    }

    // The agent stand-in's records of `devices add` on that server, one object a line.
    static std::vector<nlohmann::json> devicesAdded(const Sshd& sshd) {
        std::vector<nlohmann::json> records;
        const QString text = QString::fromStdString(
            readFile(sshd.home() + QStringLiteral("/.ostrel-standin/devices.jsonl")));
        for (const QString& line : text.split(u'\n', Qt::SkipEmptyParts))
            records.push_back(nlohmann::json::parse(line.toStdString()));
        return records;
    }
    static QStringList revoked(const Sshd& sshd) {
        // The file appears with the first revocation, so a missing one means that no key was taken
        // off.
        if (!QFile::exists(sshd.home() + QStringLiteral("/.ostrel-standin/revoked"))) return {};
        return QString::fromStdString(readFile(sshd.home() + QStringLiteral("/.ostrel-standin/revoked")))
            .split(u'\n', Qt::SkipEmptyParts);
    }
    // Finds the key by the tag and device id in its authorized_keys line. This shows what sshd
    // would accept, independent of the agent's own records.
    static bool holdsWebKey(const Sshd& sshd, const QString& deviceId) {
        return QString::fromStdString(readFile(sshd.home() + QStringLiteral("/.ssh/authorized_keys")))
            .contains(QStringLiteral(" ostrel-ssh-web:") + deviceId);
    }

    int requestsOf(const QByteArray& method, const QString& box) const {
        int count = 0;
        // Matches the grant's own address at the relay, where PUT registers it, GET asks about it
        // and DELETE ends it. The comparison is on the end of the path, because the relay address
        // has a path of its own in front.
        for (const RelayRequest& request : relay.requests())
            if (request.method == method && request.path.endsWith("/v1/web/" + box.toUtf8())) ++count;
        return count;
    }

    // A stored grant for the hosts given (host → device id), ending at `until`.
    WebGrant storedGrant(const QString& box, std::int64_t until,
                         std::map<QString, QString> servers) {
        WebGrant grant;
        grant.box = box;
        grant.auth = QStringLiteral("auth-") + box;
        grant.name = QStringLiteral("Chromium");
        grant.until = until;
        grant.servers = std::move(servers);
        return grant;
    }

    // Declared before the state, so the folder is removed after the state that was loaded from it
    // is gone.
    TempDir dir;
    std::unique_ptr<AppState> state;
    RelayStandIn relay;
    QString relayUrl;
    QStringList opened;
    QStringList rows;
};

}  // namespace

// Two servers vouch for the browser, a third cannot and has its key taken off again; the
// relay learns the grant with one vouched-for target per server, the browser opens the
// sealed list, and ending the grant takes everything back.
TEST_F(WebLetInTest, RelayTransportFromLetInToEnd) {
    Sshd* first = agentServer();
    Sshd* second = agentServer();
    Sshd* isolated = agentServer();
    // This agent accepts the key but reports that it could not confirm the browser to the relay,
    // so the key is already on the server when the failure is noticed.
    isolated->setAgentKnob(QStringLiteral("devices_unconfirmed"), QStringLiteral("1"));
    const HostPtr a = hostFor(*first, "A");
    const HostPtr b = hostFor(*second, "B");
    const HostPtr c = hostFor(*isolated, "C");
    waitFor(state->addAll({a, b, c}));

    const Browser browser;
    openMailbox(browser);
    auto letIn = letInFor(browser);
    WebLetInChoice choice;
    // The failing host stands in the middle. That shows both that the next one is still tried and
    // that the failure leaves no gap in the target numbers.
    choice.hosts = {a, c, b};
    choice.hours = 1;
    const std::int64_t before = secondsOf(std::chrono::system_clock::now());
    const WebLetInResult result = waitFor(letIn->letIn(choice), std::chrono::seconds(60));
    const std::int64_t after = secondsOf(std::chrono::system_clock::now());

    EXPECT_EQ(result.text, QStringLiteral("“Firefox on desk” can open 2 servers."));
    // The order proves that hosts are handled one after another: a row reaches its end before the
    // next one starts.
    EXPECT_EQ(rows, (QStringList{"A working", "A ok", "C working", "C failed", "B working", "B ok"}));
    EXPECT_EQ(letIn->failure(c->id),
              QStringLiteral("This server could not vouch for the browser to the Ostrel server "
                             "(no connection to 127.0.0.1, or it reaches the internet from another "
                             "address). Choose “Through this phone”."));
    ASSERT_TRUE(result.grant);
    const WebGrant& grant = *result.grant;
    EXPECT_GE(grant.until, before + 3600);
    EXPECT_LE(grant.until, after + 3600);

    // Each server was asked with an expiry and a confirmation of the browser's box.
    std::map<QString, QString> codes;
    for (auto [sshd, host] : {std::pair{first, a}, std::pair{second, b}, std::pair{isolated, c}}) {
        const auto added = devicesAdded(*sshd);
        ASSERT_EQ(added.size(), 1u) << host->name.toStdString();
        EXPECT_EQ(added[0]["platform"], "web");
        EXPECT_EQ(added[0]["name"], "Firefox on desk");
        EXPECT_EQ(added[0]["expires"], std::to_string(grant.until));
        EXPECT_FALSE(added[0].contains("view"));
        // The value is the box id, a dot and the server's code, so the code starts one character
        // after the id.
        const std::string confirm = added[0]["confirm"];
        ASSERT_TRUE(confirm.starts_with(browser.secrets.boxId() + "."));
        const std::string code = confirm.substr(browser.secrets.boxId().size() + 1);
        // 43 characters of unpadded Base64 are 32 bytes.
        EXPECT_EQ(code.size(), 43u);
        EXPECT_TRUE(unb64url(code));
        codes[host->id] = QString::fromStdString(code);
        const QString id = QString::fromStdString(added[0]["device_id"]);
        // Here the key went on and came off again: the agent has a record of both, the authorized
        // keys no longer hold it, and the grant does not name the host.
        if (host == c) {
            EXPECT_EQ(revoked(*sshd), QStringList{id});
            EXPECT_FALSE(holdsWebKey(*sshd, id));
        } else {
            EXPECT_EQ(grant.servers.at(host->id), id);
            EXPECT_TRUE(revoked(*sshd).isEmpty());
            EXPECT_TRUE(holdsWebKey(*sshd, id));
        }
    }
    EXPECT_EQ(codes.size(), 3u);
    // Each server gets a code of its own, so knowing one does not let it vouch in place of
    // another.
    EXPECT_NE(codes[a->id], codes[b->id]);
    EXPECT_FALSE(grant.servers.contains(c->id));

    // The relay holds the grant: one target per server with the hash of its own code.
    const std::optional<std::string> held = relay.grantBody(grant.box);
    ASSERT_TRUE(held);
    const auto body = nlohmann::json::parse(*held);
    EXPECT_EQ(body["auth"], browser.secrets.boxAuth());
    EXPECT_EQ(body["until"], grant.until);
    EXPECT_EQ(body["mode"], "relay");
    // The relay is told the hash only, while the code itself went to the server. A server that
    // presents the code can thus be recognised without the relay holding it beforehand.
    const auto hash = [](const QString& code) {
        return b64url(sha256Bytes(asBytes(code.toStdString())));
    };
    // The list is written out and parsed again to turn the ordered type into the plain one, so
    // that both sides compare as the same type.
    EXPECT_EQ(body["targets"],
              nlohmann::json::parse(
                  nlohmann::ordered_json::array(
                      {{{"h", "127.0.0.1"}, {"p", first->port()}, {"c", hash(codes[a->id])}},
                       {{"h", "127.0.0.1"}, {"p", second->port()}, {"c", hash(codes[b->id])}}})
                      .dump()));

    // The browser opens the list with its own key.
    const std::optional<std::string> envelope =
        waitFor(RelayBox(relay.baseUrl()).poll(browser.secrets, browser.readToken));
    ASSERT_TRUE(envelope);
    // Succeeds only with the browser's own key pair and the secrets derived from its link code, so
    // it also shows that the list was sealed for this browser.
    const nlohmann::json payload = decryptFromPhone(browser.keys, browser.secrets, *envelope);
    EXPECT_EQ(payload["from"], "Linux · desk");
    EXPECT_EQ(payload["view"], false);
    EXPECT_EQ(payload["until"], grant.until);
    ASSERT_EQ(payload["servers"].size(), 2u);
    EXPECT_EQ(payload["servers"][0]["name"], "A");
    EXPECT_EQ(payload["servers"][0]["fp"], first->hostFingerprint().toStdString());
    EXPECT_EQ(payload["servers"][0]["targets"], nlohmann::json::array({0}));
    EXPECT_EQ(payload["servers"][1]["name"], "B");
    // B was chosen third but has target 1: numbers point into the list the relay holds, where the
    // failed C has no entry.
    EXPECT_EQ(payload["servers"][1]["targets"], nlohmann::json::array({1}));
    EXPECT_FALSE(payload["servers"][1].contains("jump"));

    // Remembered as stored: a relay grant without targets.
    const std::vector<WebGrant> stored = waitFor(webGrants(context()));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0], grant);
    EXPECT_EQ(grant.box, QString::fromStdString(browser.secrets.boxId()));
    EXPECT_EQ(grant.name, QStringLiteral("Firefox on desk"));
    EXPECT_TRUE(grant.targets.empty());
    // The connections close on their own some time after the result is there, so this waits
    // instead of checking once.
    EXPECT_TRUE(waitUntil([&] {
        return first->connectionPids().isEmpty() && second->connectionPids().isEmpty() &&
               isolated->connectionPids().isEmpty();
    }));

    // Ending it: the relay closes it, both keys come off, the list is empty.
    EXPECT_TRUE(waitFor(endGrant(context(), grant), std::chrono::seconds(60)));
    // One request suffices for the relay, while the keys have to be taken off at each server, as
    // the next lines check.
    EXPECT_EQ(requestsOf("DELETE", grant.box), 1);
    EXPECT_FALSE(relay.grantBody(grant.box));
    EXPECT_EQ(revoked(*first), QStringList{grant.servers.at(a->id)});
    EXPECT_EQ(revoked(*second), QStringList{grant.servers.at(b->id)});
    EXPECT_FALSE(holdsWebKey(*first, grant.servers.at(a->id)));
    EXPECT_TRUE(waitFor(webGrants(context())).empty());
}

// A watch-only grant carried by this device: no codes, every address a target, and the
// browser's list points each server at its own addresses.
TEST_F(WebLetInTest, PhoneTransportStoresEveryAddress) {
    Sshd* server = agentServer();
    const HostPtr a = hostFor(*server, "A");
    // A second address for the same server. The key must still be added once, yet both addresses
    // become targets.
    a->addresses << QStringLiteral("localhost");
    waitFor(state->addAll({a}));

    const Browser browser;
    openMailbox(browser);
    auto letIn = letInFor(browser);
    WebLetInChoice choice;
    choice.hosts = {a};
    choice.view = true;
    choice.transport = WebTransport::phone;
    const std::int64_t before = secondsOf(std::chrono::system_clock::now());
    const WebLetInResult result = waitFor(letIn->letIn(choice), std::chrono::seconds(60));
    const std::int64_t after = secondsOf(std::chrono::system_clock::now());
    EXPECT_EQ(result.text, QStringLiteral("“Firefox on desk” can open 1 server."));
    ASSERT_TRUE(result.grant);
    EXPECT_EQ(result.grant->targets,
              (std::vector<WebTarget>{{QStringLiteral("127.0.0.1"), server->port()},
                                      {QStringLiteral("localhost"), server->port()}}));
    EXPECT_TRUE(result.grant->view);
    // Four hours by default, in whole seconds.
    EXPECT_GE(result.grant->until, before + 4 * 3600);
    EXPECT_LE(result.grant->until, after + 4 * 3600);

    const auto added = devicesAdded(*server);
    ASSERT_EQ(added.size(), 1u);
    // No code is passed on: with the phone as transport no server has to vouch for the browser,
    // and the relay gets targets without "c".
    EXPECT_FALSE(added[0].contains("confirm"));
    EXPECT_EQ(added[0]["view"], true);
    const auto body = nlohmann::json::parse(*relay.grantBody(result.grant->box));
    EXPECT_EQ(body["mode"], "phone");
    EXPECT_FALSE(body["targets"][0].contains("c"));
    EXPECT_EQ(body["targets"].size(), 2u);
    const std::optional<std::string> envelope =
        waitFor(RelayBox(relay.baseUrl()).poll(browser.secrets, browser.readToken));
    ASSERT_TRUE(envelope);
    const nlohmann::json payload = decryptFromPhone(browser.keys, browser.secrets, *envelope);
    EXPECT_EQ(payload["view"], true);
    // Both numbers belong to one server, so the browser may reach it at either address.
    EXPECT_EQ(payload["servers"][0]["targets"], nlohmann::json::array({0, 1}));
    EXPECT_EQ(waitFor(webGrants(context())), std::vector<WebGrant>{*result.grant});
}

// The mailbox refuses the payload after the relay registered the grant and the keys went on:
// the keys come off, the grant is closed at the relay, nothing is stored.
TEST_F(WebLetInTest, AFailureAfterTheKeysWentOnTakesEverythingBack) {
    Sshd* server = agentServer();
    const HostPtr a = hostFor(*server, "A");
    waitFor(state->addAll({a}));
    // The fault hits the put into the mailbox, which comes after the keys were added and the grant
    // was registered. At this late point there is the most to undo.
    relay.setFault(QLatin1String(RelayStandIn::kPut), RelayFault{RelayFault::Kind::status, 500, "full"});

    const Browser browser;
    openMailbox(browser);
    auto letIn = letInFor(browser);
    WebLetInChoice choice;
    choice.hosts = {a};
    const WebLetInResult result = waitFor(letIn->letIn(choice), std::chrono::seconds(60));
    EXPECT_FALSE(result.grant);
    // The answer's status and body, "500 full", end up as the detail of the link error. The
    // expected text is built by the same function, so it follows changes of the wording.
    EXPECT_EQ(result.text,
              describeLinkError(texts(), std::make_exception_ptr(
                                             DeviceLinkError(DeviceLinkProblem::relay, "500 full"))));
    const auto added = devicesAdded(*server);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(revoked(*server), QStringList{QString::fromStdString(added[0]["device_id"])});
    const QString box = QString::fromStdString(browser.secrets.boxId());
    // One PUT and one DELETE show that the grant really was registered and then withdrawn, and not
    // that the failure came before the relay was told.
    EXPECT_EQ(requestsOf("PUT", box), 1);
    EXPECT_EQ(requestsOf("DELETE", box), 1);
    EXPECT_FALSE(relay.grantBody(box));
    EXPECT_TRUE(waitFor(webGrants(context())).empty());
}

// Nothing accepted (a refusal shown plain, an agent too old, an id that could never be
// revoked): the browser hears nothing, the relay learns nothing.
TEST_F(WebLetInTest, NoServerTakesTheKey) {
    Sshd* refusing = agentServer();
    // The agent's message holds an escape byte and a right-to-left override. Both must be gone
    // from the shown text, while the harmless rest, "[31m", stays as plain characters.
    refusing->setAgentKnob(QStringLiteral("devices_error"), QStringLiteral("no \x1b[31mweb\u202e keys"));
    Sshd* old = agentServer();
    // Exit code 2 is taken as an agent that does not know the command yet, so the message names
    // the version needed instead of the bare code.
    old->setAgentKnob(QStringLiteral("devices_exit"), QStringLiteral("2"));
    Sshd* odd = agentServer();
    // The agent claims full success, but the id could not be passed to a shell later. Such a key
    // could not be revoked, so the host counts as failed.
    odd->setAgentKnob(QStringLiteral("devices_output"),
                      QStringLiteral(R"({"ok":true,"device_id":"1; reboot","confirmed":true})"));
    const HostPtr a = hostFor(*refusing, "A");
    const HostPtr b = hostFor(*old, "B");
    const HostPtr c = hostFor(*odd, "C");
    waitFor(state->addAll({a, b, c}));

    const Browser browser;
    openMailbox(browser);
    auto letIn = letInFor(browser);
    WebLetInChoice choice;
    choice.hosts = {a, b, c};
    EXPECT_EQ(waitFor(letIn->letIn(choice), std::chrono::seconds(60)).text,
              QStringLiteral("No server accepted the key — nothing was sent."));
    EXPECT_EQ(letIn->failure(a->id), QStringLiteral("Key not added: no [31mweb keys"));
    EXPECT_EQ(letIn->failure(b->id),
              QStringLiteral("Key not added: agent 0.1.27+ (ostrel-ssh update)"));
    EXPECT_EQ(letIn->failure(c->id),
              QStringLiteral("Key not added: the agent gave an unusable device id"));
    // No revocation is tried either, since that too would put the id into a command.
    EXPECT_TRUE(revoked(*odd).isEmpty());
    EXPECT_EQ(requestsOf("PUT", QString::fromStdString(browser.secrets.boxId())), 0);
    EXPECT_TRUE(waitFor(webGrants(context())).empty());

    // A browser code that ran out before the first server: nothing is tried.
    const Browser late(std::chrono::system_clock::now() - std::chrono::seconds(301));
    // The first half has filled this list, and it must be empty again to show that the expired
    // offer opens no connection.
    opened.clear();
    auto lateLetIn = letInFor(late);
    EXPECT_EQ(waitFor(lateLetIn->letIn(choice)).text,
              QStringLiteral("The code expired — show a new one on the new device."));
    EXPECT_TRUE(opened.isEmpty());
    // The row was never started, so it is idle rather than failed.
    EXPECT_EQ(lateLetIn->status(a->id), LinkStatus::idle);
}

// At start, grants whose time ran out have their keys revoked and are forgotten; ids that may
// not reach a shell are skipped.
TEST_F(WebLetInTest, ExpiredGrantsAreRevokedAtStart) {
    Sshd* server = agentServer();
    const HostPtr a = hostFor(*server, "A");
    waitFor(state->addAll({a}));
    const std::int64_t now = secondsOf(std::chrono::system_clock::now());
    // Expired by one second, with an id that may go into a command. The next grant differs in its
    // capital letters alone, which is enough for its id to be refused.
    const WebGrant old = storedGrant(QStringLiteral("old"), now - 1, {{a->id, QStringLiteral("00aa11")}});
    const WebGrant odd = storedGrant(QStringLiteral("odd"), now - 1, {{a->id, QStringLiteral("00AA11")}});
    const WebGrant live = storedGrant(QStringLiteral("live"), now + 600, {{a->id, QStringLiteral("22bb")}});
    waitFor(saveWebGrants(context(), {old, odd, live}));

    // Must come before any `webGrants` call: loading drops expired grants and writes the list
    // back, and their device ids would be lost before the keys were revoked.
    waitFor(revokeExpiredGrants(context()), std::chrono::seconds(60));
    EXPECT_EQ(revoked(*server), QStringList{"00aa11"});
    // The grant with the refused id is gone too. It is forgotten without a command, so it is not
    // tried again at the next start.
    EXPECT_EQ(waitFor(webGrants(context())), std::vector<WebGrant>{live});
}

// A grant ends at its time while the app runs: relay closed, key revoked, list emptied, and
// the timer waits for the next.
TEST_F(WebLetInTest, TheTimerEndsGrantsWhenTheirTimeIsUp) {
    Sshd* server = agentServer();
    const HostPtr a = hostFor(*server, "A");
    waitFor(state->addAll({a}));
    // Declared before the timer, which keeps a pointer to it through its context.
    FakeClock clock;
    const std::int64_t now = secondsOf(clock.wallNow());
    const WebGrant soon = storedGrant(QStringLiteral("soon"), now + 3600, {{a->id, QStringLiteral("0a")}});
    const WebGrant later = storedGrant(QStringLiteral("later"), now + 8 * 3600, {{a->id, QStringLiteral("0b")}});
    // Stored with the later one first: the timer has to look for the nearest end, not take the
    // first entry.
    waitFor(saveWebGrants(context(clock), {later, soon}));

    WebGrantTimer timer(context(clock));
    QStringList ended;
    QObject::connect(&timer, &WebGrantTimer::grantEnded, &timer, [&](const QString& box) { ended << box; });
    timer.refresh();
    // Refreshing reads the store asynchronously. Moving the clock before the timer is armed would
    // let the due time pass unseen by this test.
    ASSERT_TRUE(waitUntil([&] { return clock.pendingTimers() > 0; }));

    // One second short of the 3600 the grant has; the single second further down makes it due.
    clock.advance(std::chrono::seconds(3599));
    settle();
    EXPECT_TRUE(ended.isEmpty());
    clock.advance(std::chrono::seconds(1));
    // Only the waiting is on the fake clock. The relay request and the SSH revocation take real
    // time, hence the long limit of 30 seconds.
    ASSERT_TRUE(waitUntil([&] { return !ended.isEmpty(); }, 30000));
    EXPECT_EQ(ended, QStringList{"soon"});
    EXPECT_EQ(revoked(*server), QStringList{"0a"});
    EXPECT_EQ(requestsOf("DELETE", QStringLiteral("soon")), 1);
    EXPECT_EQ(waitFor(webGrants(context(clock))), std::vector<WebGrant>{later});

    // Armed again for the next one, seven hours on.
    for (int hour = 0; hour < 20 && ended.size() < 2; ++hour) {
        // Goes on by single hours with a short real wait after each, because the next timer is
        // armed only once the list has been read again. The grant is due after seven steps; twenty
        // is the bound that keeps a failure from looping forever.
        clock.advance(std::chrono::hours(1));
        waitUntil([&] { return ended.size() == 2; }, 500);
    }
    EXPECT_EQ(ended, (QStringList{"soon", "later"}));
    EXPECT_EQ(revoked(*server), (QStringList{"0a", "0b"}));
    EXPECT_TRUE(waitFor(webGrants(context(clock))).empty());
}

// The sweep asks about every grant: the ones the relay forgot are ended; without an answer
// nothing is.
TEST_F(WebLetInTest, SweepEndsOnlyWhatTheRelayForgot) {
    Sshd* server = agentServer();
    const HostPtr a = hostFor(*server, "A");
    waitFor(state->addAll({a}));
    const std::int64_t now = secondsOf(std::chrono::system_clock::now());
    // Stored directly and never registered at the relay, which is what makes it unknown there.
    const WebGrant forgotten =
        storedGrant(QStringLiteral("forgotten"), now + 600, {{a->id, QStringLiteral("0c")}});
    waitFor(saveWebGrants(context(), {forgotten}));

    // Nothing listens on this port, so the question gets no answer. The grant must stay in the
    // returned list and its key on the server: a lost connection says nothing about the grant.
    relayUrl = QStringLiteral("https://127.0.0.1:%1/ostrel-relay").arg(freePort());
    EXPECT_EQ(waitFor(sweepWebGrants(context()), std::chrono::seconds(60)),
              std::vector<WebGrant>{forgotten});
    EXPECT_TRUE(revoked(*server).isEmpty());

    // The same grant, now with a relay that answers and does not know it. It is dropped from the
    // list and its key revoked, although its time had not run out.
    relayUrl = relay.baseUrl();
    EXPECT_TRUE(waitFor(sweepWebGrants(context()), std::chrono::seconds(60)).empty());
    // The earlier attempt went to the dead port and does not count here.
    EXPECT_EQ(requestsOf("GET", QStringLiteral("forgotten")), 1);
    EXPECT_EQ(revoked(*server), QStringList{"0c"});
}
