// AppState's connection options for saved hosts, and openClient pinning what it sees.

#include <QSet>

#include "support/app_support.h"
#include "ssh_test_support.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Adds an AppState, loaded from a temporary directory, to the sshd fixture. Setting deviceKey to
// the app's own key lets the test servers accept logins made with what AppState puts into its
// options.
class AppConnectTest : public SshTest {
protected:
    void SetUp() override {
        SshTest::SetUp();
        // A skip in the base SetUp only returns from that function, so it has to be checked here
        // before going on.
        if (IsSkipped()) return;
        state = loadState(dir);
        // Servers trust the app's own device key.
        deviceKey = state->deviceKey();
    }

    // Gives a host that points at the test server's port but isn't saved; tests that need it in
    // the store add it themselves.
    HostPtr hostFor(const Sshd& sshd, const char* name) {
        auto host = std::make_shared<Host>(QStringList{QStringLiteral("127.0.0.1")},
                                           QString::fromUtf8(name), Sshd::keyUser());
        host->port = sshd.port();
        return host;
    }

    // Declared before state, so it is destroyed after it: the directory still exists while
    // AppState shuts down.
    TempDir dir;
    std::unique_ptr<AppState> state;
};

// Tests that only build options and never reach a server.
class AppOptionsTest : public AppConnectTest {
protected:
    // The flag is set in the constructor because gtest calls SetUp only once the fixture has been
    // built.
    AppOptionsTest() { needsSshd_ = false; }
};

}  // namespace

TEST_F(AppConnectTest, OpenClientPinsTheFirstKeyAndUsesItAfterwards) {
    auto sshd = startSshd();
    HostPtr host = hostFor(*sshd, "web");
    waitFor(state->addAll({host}));
    QStringList asked;
    auto client = waitFor(state->openClient(host, trustAlways(&asked)));
    EXPECT_EQ(asked.size(), 1);
    EXPECT_EQ(host->fingerprint, sshd->hostFingerprint());
    client->close();
    // The pin in memory is checked right away but the file is polled, which allows the write to
    // finish after openClient has returned.
    EXPECT_TRUE(waitUntil([&] {
        return readFile(state->hostStore().path()).find(sshd->hostFingerprint().toStdString()) !=
               std::string::npos;
    }));

    // Pinned now: no question, and no callback needed.
    auto again = waitFor(state->openClient(host));
    EXPECT_TRUE(again->isOpen());
    again->close();
}

TEST_F(AppConnectTest, HostsThatJumpThroughEachOtherConnectOneDirectly) {
    auto a = startSshd();
    auto b = startSshd();
    HostPtr hostA = hostFor(*a, "A");
    HostPtr hostB = hostFor(*b, "B");
    // The two hosts name each other, so following the links blindly would never end. Starting from
    // A, the chain takes B as its jump host and drops B's link back to A, which leaves B to be
    // reached directly.
    hostA->jumpHostId = hostB->id;
    hostB->jumpHostId = hostA->id;
    waitFor(state->addAll({hostA, hostB}));

    const ConnectOptions options = waitFor(state->optionsFor(hostA, trustAlways()));
    ASSERT_TRUE(options.via);
    EXPECT_EQ(options.via->label, QStringLiteral("B"));
    EXPECT_FALSE(options.via->via);

    QStringList trusted;
    auto client = waitFor(state->openClient(hostA, trustAlways(&trusted)));
    EXPECT_EQ(trusted.size(), 2);
    EXPECT_EQ(b->connectionPids().size(), 1);  // B directly, A through B
    // B's key was pinned when it was trusted on the way.
    EXPECT_EQ(hostB->fingerprint, b->hostFingerprint());
    EXPECT_EQ(hostA->fingerprint, a->hostFingerprint());
    client->close();
    // The test holds no handle to the connection to B. Closing A's client must end that hop too,
    // or the server process for it would stay behind.
    EXPECT_TRUE(waitUntil([&] { return b->connectionPids().isEmpty(); }));
}

TEST_F(AppConnectTest, ThreeHopChainFromScratchPinsEachHostsOwnKey) {
    // T through J1 through J2, nothing pinned: what an imported ProxyJump chain looks like.
    auto t = startSshd();
    auto j1 = startSshd();
    auto j2 = startSshd();
    HostPtr hostT = hostFor(*t, "T");
    HostPtr hostJ1 = hostFor(*j1, "J1");
    HostPtr hostJ2 = hostFor(*j2, "J2");
    hostT->jumpHostId = hostJ1->id;
    hostJ1->jumpHostId = hostJ2->id;
    waitFor(state->addAll({hostT, hostJ1, hostJ2}));

    QStringList asked;
    auto client = waitFor(state->openClient(hostT, trustAlways(&asked)));
    EXPECT_EQ(asked.size(), 3);
    EXPECT_EQ(hostJ2->fingerprint, j2->hostFingerprint());
    EXPECT_EQ(hostJ1->fingerprint, j1->hostFingerprint());
    EXPECT_EQ(hostT->fingerprint, t->hostFingerprint());
    // The three servers must have different keys, or a pin stored on the wrong host of the chain
    // would pass the comparisons above.
    const QStringList distinct{t->hostFingerprint(), j1->hostFingerprint(), j2->hostFingerprint()};
    EXPECT_EQ(QSet<QString>(distinct.begin(), distinct.end()).size(), 3);
    client->close();
    EXPECT_TRUE(waitUntil([&] { return j1->connectionPids().isEmpty() && j2->connectionPids().isEmpty(); }));

    // The pins hold: the same chain connects again without a question.
    asked.clear();
    // The callback is passed again so that any question would show up in the emptied list.
    auto again = waitFor(state->openClient(hostT, trustAlways(&asked)));
    EXPECT_TRUE(asked.isEmpty());
    again->close();
}

TEST_F(AppConnectTest, OptionsCarryTheSavedPasswordAndTheRightIdentities) {
    auto sshd = startSshd();
    HostPtr byPassword = hostFor(*sshd, "pw");
    byPassword->auth = AuthMethod::password;
    HostPtr byMissingKey = hostFor(*sshd, "key");
    byMissingKey->auth = AuthMethod::key;
    // No key with this id has been stored, which makes the host's key reference dangle.
    byMissingKey->keyId = QStringLiteral("0123456789abcdef");
    waitFor(state->upsert(byPassword, QStringLiteral("saved secret")));
    waitFor(state->upsert(byMissingKey));

    std::optional<QString> seenSaved;
    // The callback answers with something other than the saved password, so the checks can tell
    // the two apart. The options carry a version without arguments, which must fill in the host
    // and its saved password when called.
    HostPasswordCallback onPassword = [&](HostPtr host, std::optional<QString> saved) {
        EXPECT_EQ(host, byPassword);
        seenSaved = saved;
        return readyTask(std::optional<QString>(QStringLiteral("typed")));
    };
    const ConnectOptions password = waitFor(state->optionsFor(byPassword, {}, onPassword));
    EXPECT_EQ(password.password, QStringLiteral("saved secret"));
    EXPECT_FALSE(password.identities);
    ASSERT_TRUE(password.onPassword);
    EXPECT_EQ(waitFor(password.onPassword()), QStringLiteral("typed"));
    EXPECT_EQ(seenSaved, QStringLiteral("saved secret"));
    EXPECT_EQ(password.label, QStringLiteral("pw"));

    const ConnectOptions key = waitFor(state->optionsFor(byMissingKey));
    EXPECT_FALSE(key.identities);  // the key is gone: log in without it
    EXPECT_FALSE(key.password);

    // This host is never saved and keeps its default login method; it gets exactly one identity.
    const ConnectOptions device = waitFor(state->optionsFor(hostFor(*sshd, "device")));
    ASSERT_TRUE(device.identities);
    EXPECT_EQ(device.identities->size(), 1u);
}

TEST_F(AppOptionsTest, ChainsStopAtFiveJumpHostsLikeJumpChain) {
    std::vector<HostPtr> hosts;
    for (int i = 0; i < 8; ++i) {
        hosts.push_back(std::make_shared<Host>(QStringList{QStringLiteral("10.0.0.1")}, QStringLiteral("h%1").arg(i),
                                               QStringLiteral("root")));
        hosts.back()->auth = AuthMethod::password;
    }
    // Links h0 to h1 and so on up to h7, seven jumps in a row. The options must stop at h5,
    // leaving h6 and h7 out.
    for (int i = 0; i < 7; ++i) hosts[i]->jumpHostId = hosts[i + 1]->id;
    waitFor(state->addAll(hosts));
    const ConnectOptions options = waitFor(state->optionsFor(hosts[0]));
    int depth = 0;
    // Each via is the next host towards the far end of the chain, so at depth 1 the label is h1
    // and at depth 5 it is h5.
    for (const ConnectOptions* o = &options; o->via; o = o->via.get()) {
        ++depth;
        EXPECT_EQ(o->via->label, QStringLiteral("h%1").arg(depth));
    }
    // Options and jumpChain must agree on the length; the fixed number below also catches both
    // changing together.
    EXPECT_EQ(depth, static_cast<int>(state->jumpChain(*hosts[0]).size()));
    EXPECT_EQ(depth, 5);
}
