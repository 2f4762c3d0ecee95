// Sending servers to a new device: real sshd servers (one behind a jump host), the relay
// stand-in, and the new device's link window reading what arrived.

#include <QDir>
#include <QFile>

#include "core/devicekeys/device_key_sender.h"
#include "core/relay/app_http.h"
#include "core/relay/link_window.h"
#include "l10n/app_localizations.h"
#include "ssh/ssh_test_support.h"
#include "support/app_support.h"
#include "support/fake_clock.h"
#include "support/relay/relay_standin.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Turns a status into the word used in the recorded rows. The final return is reached only by a
// value outside the enum.
const char* statusName(LinkStatus status) {
    switch (status) {
        case LinkStatus::idle: return "idle";
        case LinkStatus::working: return "working";
        case LinkStatus::ok: return "ok";
        case LinkStatus::failed: return "failed";
    }
    return "?";
}

class DeviceKeySenderTest : public SshTest {
protected:
    void SetUp() override {
        SshTest::SetUp();
        // A skip in the base SetUp only returns from that function, so it has to be checked here
        // before anything else is started.
        if (IsSkipped()) return;
        state = loadState(dir);
        deviceKey = state->deviceKey();  // the servers let this device in
        relay.start();
        // The relay's certificate comes from an authority of its own, which must be trusted before
        // box() is first used.
        addTestTrustRoot(relay.caCertificate());
    }

    // The fingerprint is pinned from the server itself, since the sender refuses a host without
    // one. The jump host is stored by id, not by pointer, so it must be added to the state as well
    // for the chain to be found.
    HostPtr hostFor(const Sshd& sshd, const char* name, SessionMode mode = SessionMode::plain,
                    const HostPtr& jump = nullptr) {
        auto host = std::make_shared<Host>(QStringList{QStringLiteral("127.0.0.1")},
                                           QString::fromUtf8(name), Sshd::keyUser());
        host->port = sshd.port();
        host->mode = mode;
        host->fingerprint = sshd.hostFingerprint();
        if (jump) host->jumpHostId = jump->id;
        return host;
    }

    RelayBox box() const { return RelayBox(relay.baseUrl()); }

    // A sender for the offer of `window`, as the sending device has it after reading the code;
    // every row change is written down as "name status".
    std::unique_ptr<DeviceKeySender> senderFor(const LinkWindow& window,
                                               Clock& clock = Clock::system(),
                                               std::function<void()> onOpen = {}) {
        // The secrets are rebuilt from the code alone, because that is all the sending device gets
        // to read.
        auto sender = std::make_unique<DeviceKeySender>(
            window.offer(), LinkSecrets(window.secrets().code()), QStringLiteral("Linux · desk"),
            box(),
            [this, onOpen](HostPtr host) {
                // The name is logged before onOpen runs; the expiry test counts on it, as its
                // callback acts when `opened` holds exactly one name.
                opened << host->name;
                if (onOpen) onOpen();
                return state->openClient(host);
            },
            [this](const Host& host) { return state->jumpChain(host); }, clock);
        // The slot uses a plain pointer because the unique_ptr is moved out to the caller. With
        // the sender as context object too, the connection ends together with it.
        DeviceKeySender* raw = sender.get();
        QObject::connect(raw, &DeviceKeySender::rowChanged, raw, [this, raw](const QString& id) {
            // The signal carries only the id; the name comes from the state and the status from
            // the sender at that very moment, which is how "working" and "ok" both get recorded.
            rows << state->hostById(id)->name + u' ' + QLatin1String(statusName(raw->status(id)));
        });
        return sender;
    }

    // An empty box gives "nothing", so it can't be confused with a link that arrived with no hosts
    // in it.
    QStringList receivedNames(const LinkWindow& window) {
        const std::optional<ReceivedLink> link = waitFor(window.receive(box()));
        if (!link) return {QStringLiteral("nothing")};
        QStringList names;
        for (const HostPtr& host : link->hosts) names << host->name;
        return names;
    }

    // The space after the key makes sure the whole key matched and a comment follows it.
    bool holdsNewKey(const Sshd& sshd, const LinkWindow& window) const {
        const std::string keys = readFile(sshd.home() + QStringLiteral("/.ssh/authorized_keys"));
        return keys.find(window.offer().keyLine() + " ") != std::string::npos;
    }

    // The agent was given the key: the stand-in records what it is asked; the real agent keeps
    // the key on a line of its own.
    bool agentTookKey(const Sshd& sshd, const LinkWindow& window) const {
        if (!Sshd::realAgent())
            return readFile(sshd.home() + QStringLiteral("/.ostrel-standin/devices.jsonl"))
                       .find(window.offer().keyLine()) != std::string::npos;
        const std::string keys = readFile(sshd.home() + QStringLiteral("/.ssh/authorized_keys"));
        return keys.find(window.offer().keyLine() + " ostrel-ssh-agent:") != std::string::npos;
    }

    // Only the method counts: opening and reading the window reach the relay too, and the last
    // test expects no PUT after both.
    bool hasPut() const {
        for (const RelayRequest& request : relay.requests())
            if (request.method == "PUT") return true;
        return false;
    }

    // Only the public line is kept, as no test logs in with this key.
    const QString newDeviceKey = Ed25519Key::generate().authorizedKey();
    // Declared before `state`, so the folder outlives the state that was loaded from it: members
    // are destroyed in reverse order.
    TempDir dir;
    std::unique_ptr<AppState> state;
    RelayStandIn relay;
    QStringList opened;
    QStringList rows;
};

}  // namespace

// A host behind a jump host, chosen with a plain host: the jump host goes first, each takes
// the key (through the agent where there is one), every connection is closed, and the new
// device reads the three servers in that order with the jump link intact.
TEST_F(DeviceKeySenderTest, EveryHostTakesTheKeyAndTheNewDeviceReadsThemInOrder) {
    Sshd* jumpServer = startSshd();
    Sshd* innerServer = startSshd();
    Sshd* plainServer = startSshd();
    innerServer->installAgent();
    const HostPtr jump = hostFor(*jumpServer, "Bastion");
    const HostPtr inner = hostFor(*innerServer, "DB", SessionMode::agent, jump);
    const HostPtr plain = hostFor(*plainServer, "Web");
    // The order here and in send() is mixed on purpose for the check: the hosts are added as Web,
    // DB, Bastion and sent as DB, Web, yet Bastion has to come first.
    waitFor(state->addAll({plain, inner, jump}));

    const LinkWindow window(QStringLiteral("New laptop"), newDeviceKey);
    waitFor(window.open(box()));
    auto sender = senderFor(window);
    // Two hosts are chosen but three are sent, because DB can't be reached by the new device
    // without its jump host.
    EXPECT_EQ(waitFor(sender->send({inner, plain})),
              QStringLiteral("Sent 3 servers to New laptop."));

    EXPECT_EQ(opened, (QStringList{"Bastion", "DB", "Web"}));
    // The strict working/ok pairs also show that hosts are handled one after another: none starts
    // before the one ahead of it is done.
    EXPECT_EQ(rows, (QStringList{"Bastion working", "Bastion ok", "DB working", "DB ok",
                                 "Web working", "Web ok"}));
    EXPECT_TRUE(sender->failure(inner->id).isEmpty());
    EXPECT_TRUE(holdsNewKey(*jumpServer, window));
    EXPECT_TRUE(holdsNewKey(*plainServer, window));
    EXPECT_TRUE(agentTookKey(*innerServer, window));
    // Waited for rather than checked at once, since a server process ends a little after the
    // client closes its side.
    EXPECT_TRUE(waitUntil([&] {
        return jumpServer->connectionPids().isEmpty() && innerServer->connectionPids().isEmpty() &&
               plainServer->connectionPids().isEmpty();
    }));

    const std::optional<ReceivedLink> link = waitFor(window.receive(box()));
    ASSERT_TRUE(link);
    EXPECT_EQ(link->from, QStringLiteral("Linux · desk"));
    ASSERT_EQ(link->hosts.size(), 3u);
    EXPECT_EQ(link->hosts[0]->name, QStringLiteral("Bastion"));
    EXPECT_EQ(link->hosts[1]->name, QStringLiteral("DB"));
    EXPECT_EQ(link->hosts[2]->name, QStringLiteral("Web"));
    // Compared with the id of the received Bastion, not the sender's, as the link has to resolve
    // within the list that arrived.
    EXPECT_EQ(link->hosts[1]->jumpHostId, link->hosts[0]->id);
    EXPECT_EQ(link->hosts[1]->fingerprint, innerServer->hostFingerprint());
    EXPECT_EQ(link->hosts[1]->mode, SessionMode::agent);
}

// The jump host refuses: the host behind it is not even connected to; a host without a
// pinned key is never tried; the rest still go.
TEST_F(DeviceKeySenderTest, AFailedJumpHostSkipsTheHostsBehindIt) {
    Sshd* jumpServer = startSshd();
    Sshd* innerServer = startSshd();
    Sshd* plainServer = startSshd();
    // Logging in still works; it is the script that fails, as it can't make the folder, with exit
    // 3.
    writeFile(jumpServer->home() + QStringLiteral("/.ssh"), "not a folder");
    const HostPtr jump = hostFor(*jumpServer, "Bastion");
    const HostPtr inner = hostFor(*innerServer, "DB", SessionMode::plain, jump);
    const HostPtr plain = hostFor(*plainServer, "Web");
    // Shares the server with Web, which does take the key, so only the missing fingerprint can be
    // what stops this host.
    const HostPtr unpinned = hostFor(*plainServer, "New");
    unpinned->fingerprint.reset();
    waitFor(state->addAll({jump, inner, plain, unpinned}));

    const LinkWindow window(QStringLiteral("New laptop"), newDeviceKey);
    waitFor(window.open(box()));
    auto sender = senderFor(window);
    // The two hosts that fail come first, so Web is reached only if the loop carries on after a
    // failure.
    EXPECT_EQ(waitFor(sender->send({inner, unpinned, plain})),
              QStringLiteral("Sent 1 server to New laptop."));

    // Neither DB nor New appears: both were turned down before a connection was asked for.
    EXPECT_EQ(opened, (QStringList{"Bastion", "Web"}));
    EXPECT_EQ(sender->status(jump->id), LinkStatus::failed);
    EXPECT_EQ(sender->failure(jump->id), QStringLiteral("Key not added: authorized_keys: exit 3"));
    EXPECT_EQ(sender->status(inner->id), LinkStatus::failed);
    EXPECT_EQ(sender->failure(inner->id),
              QStringLiteral("Not added: the key could not be added to the jump host Bastion"));
    EXPECT_EQ(sender->status(unpinned->id), LinkStatus::failed);
    EXPECT_EQ(sender->failure(unpinned->id),
              QStringLiteral("No pinned host key — connect to it once first"));
    EXPECT_EQ(sender->status(plain->id), LinkStatus::ok);
    EXPECT_TRUE(innerServer->connectionPids().isEmpty());
    EXPECT_FALSE(QFile::exists(innerServer->home() + QStringLiteral("/.ssh/authorized_keys")));
    // Bastion is left out as well: a host whose key was not added is of no use to the new device.
    EXPECT_EQ(receivedNames(window), QStringList{"Web"});
}

// The offer runs out while the first host is being handled: that host is still sent, the
// next is never tried.
TEST_F(DeviceKeySenderTest, ExpiryStopsTheLoopButSendsWhatIsDone) {
    Sshd* first = startSshd();
    Sshd* second = startSshd();
    const HostPtr a = hostFor(*first, "A");
    const HostPtr b = hostFor(*second, "B");
    waitFor(state->addAll({a, b}));

    FakeClock clock;
    // The window is stamped with the fake clock's time, the same clock the sender checks, so
    // advancing it ages the offer.
    const LinkWindow window(QStringLiteral("New laptop"), newDeviceKey, clock.wallNow());
    waitFor(window.open(box()));
    // The 301 seconds pass while A is being opened, after the check that let A start. A therefore
    // runs to its end, and the next check, ahead of B, stops the loop.
    auto sender = senderFor(window, clock, [&] {
        if (opened.size() == 1) clock.advance(std::chrono::seconds(301));
    });
    EXPECT_EQ(waitFor(sender->send({a, b})), QStringLiteral("Sent 1 server to New laptop."));
    EXPECT_EQ(opened, QStringList{"A"});
    EXPECT_EQ(sender->status(a->id), LinkStatus::ok);
    // B stays idle rather than failed, because it was never tried.
    EXPECT_EQ(sender->status(b->id), LinkStatus::idle);
    EXPECT_FALSE(QFile::exists(second->home() + QStringLiteral("/.ssh/authorized_keys")));
    EXPECT_EQ(receivedNames(window), QStringList{"A"});
}

// Two kinds of failure in one run: a server that lets the client in but can't store the key, and a
// port where nothing answers. With no host left to send, the relay must not see a PUT at all.
TEST_F(DeviceKeySenderTest, NothingIsPutWhenNoHostTakesTheKey) {
    Sshd* broken = startSshd();
    writeFile(broken->home() + QStringLiteral("/.ssh"), "not a folder");
    const HostPtr refusing = hostFor(*broken, "Full");
    const HostPtr gone = hostFor(*broken, "Gone");
    gone->port = freePort();
    waitFor(state->addAll({refusing, gone}));

    const LinkWindow window(QStringLiteral("New laptop"), newDeviceKey);
    waitFor(window.open(box()));
    auto sender = senderFor(window);
    EXPECT_EQ(waitFor(sender->send({refusing, gone})),
              QStringLiteral("No server accepted the key — nothing was sent."));
    EXPECT_EQ(sender->failure(refusing->id),
              QStringLiteral("Key not added: authorized_keys: exit 3"));
    EXPECT_EQ(sender->failure(gone->id), texts().errUnreachable());
    EXPECT_FALSE(hasPut());
    EXPECT_EQ(receivedNames(window), QStringList{"nothing"});

    // An offer that ran out before the first host: nothing tried, nothing put.
    FakeClock clock;
    const LinkWindow late(QStringLiteral("New laptop"), newDeviceKey, clock.wallNow());
    waitFor(late.open(box()));
    // The time passes only after the window was opened, so the code was good when shown and ran
    // out before send().
    clock.advance(std::chrono::seconds(301));
    // The first half already logged its hosts here; without clearing, the check for no connections
    // would see them.
    opened.clear();
    auto lateSender = senderFor(late, clock);
    EXPECT_EQ(waitFor(lateSender->send({refusing})),
              QStringLiteral("The code expired — show a new one on the new device."));
    EXPECT_TRUE(opened.isEmpty());
    // Status belongs to the sender, so the failure this host had with the first one doesn't carry
    // over.
    EXPECT_EQ(lateSender->status(refusing->id), LinkStatus::idle);
    EXPECT_FALSE(hasPut());
}
