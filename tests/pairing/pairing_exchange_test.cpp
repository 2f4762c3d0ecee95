// The pairing exchange: what is read from a server's answer, the host that results and how
// it joins the saved ones, and the exchange itself against a real sshd with the agent
// stand-in or the real agent.

#include <gtest/gtest.h>

#include "core/async/timeout.h"
#include "core/keys/ed25519_key.h"
#include "core/pairing/pair_with_server.h"
#include "core/pairing/pairing_exchange.h"
#include "core/ssh/connect_ssh.h"
#include "core/ssh/ssh_errors.h"
#include "pairing/pairing_server.h"
#include "support/fake_clock.h"
#include "support/test_support.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {

// One row of the answer table. When `problem` is empty the answer must be accepted and only `user`
// is compared; when it is set, `error` is compared and `user` plays no part.
struct ResponseCase {
    const char* what;
    QByteArray output;
    std::optional<PairingProblem> problem;  // nothing: paired
    std::optional<std::string> error;
    std::optional<QString> user;
};

class ResponseTest : public ::testing::TestWithParam<ResponseCase> {};

TEST_P(ResponseTest, Reads) {
    const ResponseCase& c = GetParam();
    // An accepted answer is read outside the try block, so a PairingFailed thrown here fails the
    // test as an unexpected exception.
    if (!c.problem) {
        EXPECT_EQ(readPairingResponse(c.output), c.user);
        return;
    }
    try {
        readPairingResponse(c.output);
        // FAIL() records the failure and returns, so an answer that is wrongly accepted cannot
        // pass by skipping the checks in the catch block.
        FAIL() << "no error";
    } catch (const PairingFailed& e) {
        EXPECT_EQ(e.problem(), *c.problem);
        EXPECT_EQ(e.error(), c.error);
    }
}

// The rows fix how an answer is read. The last line that is not blank must hold the JSON object:
// text before it is ignored, text after it spoils the answer. An `ok` other than the boolean true
// is a refusal. A reason of the wrong type is dropped and the refusal stands, but a user of the
// wrong type makes the answer bad. In "reason made plain" the direction override and the escape
// character go, while the printable "[31m" stays. The "too long" row puts legal JSON whitespace
// before a good answer, so only its length is wrong.
INSTANTIATE_TEST_SUITE_P(
    Answers, ResponseTest,
    ::testing::Values(
        ResponseCase{"ok", "{\"ok\":true}\n", {}, {}, {}},
        ResponseCase{"lines before the answer", "Pairing…\r\nInstalled.\n{\"ok\":true}\n\n", {}, {}, {}},
        ResponseCase{"user named", "{\"ok\":true,\"user\":\"alice\"}", {}, {}, QStringLiteral("alice")},
        ResponseCase{"ok as text", "{\"ok\":\"true\"}", PairingProblem::rejected, {}, {}},
        ResponseCase{"refused with a reason", "{\"ok\":false,\"error\":\"pairing expired\"}",
                     PairingProblem::rejected, "pairing expired", {}},
        ResponseCase{"reason made plain", "{\"ok\":false,\"error\":\"bad\\u202e\\u001b[31mthing\"}",
                     PairingProblem::rejected, "bad[31mthing", {}},
        ResponseCase{"reason not text", "{\"ok\":false,\"error\":7}", PairingProblem::rejected, {}, {}},
        ResponseCase{"not JSON", "Welcome!\nsomething went wrong", PairingProblem::badResponse, {}, {}},
        ResponseCase{"JSON not an object", "[true]", PairingProblem::badResponse, {}, {}},
        ResponseCase{"JSON only before the last line", "{\"ok\":true}\nbye", PairingProblem::badResponse, {}, {}},
        ResponseCase{"not UTF-8", "{\"ok\":true,\"user\":\"\xff\"}", PairingProblem::badResponse, {}, {}},
        ResponseCase{"nothing", "", PairingProblem::badResponse, {}, {}},
        ResponseCase{"user not text", "{\"ok\":true,\"user\":1}", PairingProblem::badResponse, {}, {}},
        ResponseCase{"user with a control", "{\"ok\":true,\"user\":\"a\\nb\"}", PairingProblem::badResponse, {}, {}},
        ResponseCase{"too long", QByteArray(kMaxPairingOutput, ' ') + "{\"ok\":true}",
                     PairingProblem::badResponse, {}, {}}),
    [](const auto& info) {
        std::string name;
        // GoogleTest takes only letters, digits and underscores in these names, so "ok as text"
        // becomes "ok_as_text". Two descriptions that differ only in punctuation would clash. The
        // cast is needed because std::isalnum is undefined for negative char values.
        for (char c : std::string(info.param.what)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

// A reason is cut, not refused: 5000 characters come in and exactly 200 are kept, still as part of
// a PairingFailed.
TEST(PairingResponse, LongReasonIsCut) {
    const QByteArray output = "{\"ok\":false,\"error\":\"" + QByteArray(5000, 'x') + "\"}";
    try {
        readPairingResponse(output);
        FAIL();
    } catch (const PairingFailed& e) {
        // Stops here if there is no reason, because the next line dereferences the optional.
        ASSERT_TRUE(e.error());
        EXPECT_EQ(e.error()->size(), 200u);
    }
}

// The request is compared as one string, so the order of its fields and the lack of spaces are
// part of what is checked. The fixed seed gives the same key on each run.
TEST(PairingRequest, NamesTheDeviceKeyInOrder) {
    const Ed25519Key key = Ed25519Key::fromSeed(Ed25519Key::Seed{7});
    EXPECT_EQ(pairingRequest(key, QStringLiteral("Linux")),
              "{\"v\":1,\"pubkey\":\"" + key.authorizedKey().toStdString() +
                  "\",\"device\":\"Linux\",\"platform\":\"linux\"}");
    // The leading space matters: it separates the comment at the end of an authorized_keys line
    // from the key itself.
    EXPECT_TRUE(key.authorizedKey().endsWith(QStringLiteral(" ostrel-ssh")));
}

// Gives a link whose version, key, fingerprint and id are fixed. `query` is added right after a
// trailing "&", so it must start with a parameter name. The `fp` text is the one the tests below
// expect after "SHA256:".
PairingUrl code(const std::string& query) {
    return PairingUrl::parse("ostrel://pair?v=1&k=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA&"
                             "fp=AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE&id=0123456789ab&" +
                             query);
}

TEST(PairedHost, AnsweringAddressFirstThenTheOthers) {
    const Host host = pairedHost(code("p=2222&u=root&a=10.0.0.1,b.example,10.0.0.3&n=box"),
                                 QStringLiteral("b.example"), std::nullopt);
    EXPECT_EQ(host.addresses, (QStringList{"b.example", "10.0.0.1", "10.0.0.3"}));
    EXPECT_EQ(host.name, QStringLiteral("box"));
    EXPECT_EQ(host.user, QStringLiteral("root"));
    EXPECT_EQ(host.port, 2222);
    EXPECT_EQ(host.auth, AuthMethod::deviceKey);
    EXPECT_EQ(host.mode, SessionMode::agent);
    EXPECT_FALSE(host.tmux);
    EXPECT_TRUE(host.templates.empty());
    EXPECT_EQ(host.fingerprint, QStringLiteral("SHA256:AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE"));
    // The link's id has 12 characters, so the host's 16 cannot be that id taken over unchanged.
    EXPECT_EQ(host.id.size(), 16);

    // A user named by the server wins over the link's `u=root`.
    EXPECT_EQ(pairedHost(code("p=22&u=root&a=h1"), QStringLiteral("h1"), QStringLiteral("alice")).user,
              QStringLiteral("alice"));
    // The name of a link anyone can make hides nothing in the server list.
    EXPECT_EQ(pairedHost(code("p=22&u=root&a=h1&n=ab%E2%80%AEcd%07"), QStringLiteral("h1"), {}).name,
              QStringLiteral("abcd"));
}

// A saved host counts as the same login only when both fingerprint and user match. It is then
// changed in place: the way to reach it and log in comes from the pairing, and what the user set
// up around it stays.
TEST(SavingRule, SameFingerprintAndUserUpdatesTheSavedHost) {
    auto saved = std::make_shared<Host>(QStringList{"old.example"}, QStringLiteral("my box"),
                                        QStringLiteral("root"));
    saved->fingerprint = QStringLiteral("SHA256:AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE");
    saved->auth = AuthMethod::password;
    saved->mode = SessionMode::plain;
    saved->forwards.push_back(PortForward{});
    saved->jumpHostId = QStringLiteral("0123456789abcdef");
    // Copied after the fingerprint is set, so the two hosts differ only in id and user. It also
    // stands first in the list below, where a match on the fingerprint alone would pick it.
    auto otherUser = std::make_shared<Host>(*saved);
    otherUser->id = QStringLiteral("1111111111111111");
    otherUser->user = QStringLiteral("alice");
    // A copy by value, needed because the call below changes the object `saved` points to.
    const Host before = *saved;

    const Host paired = pairedHost(code("p=2200&u=root&a=10.0.0.9&n=new"), QStringLiteral("10.0.0.9"), {});
    HostPtr result = hostToSaveAfterPairing({otherUser, saved}, paired);
    EXPECT_EQ(result, saved);
    // The new addresses replace the old list and are not merged into it: old.example is gone.
    EXPECT_EQ(saved->addresses, QStringList{"10.0.0.9"});
    EXPECT_EQ(saved->port, 2200);
    EXPECT_EQ(saved->auth, AuthMethod::deviceKey);
    EXPECT_EQ(saved->mode, SessionMode::agent);
    EXPECT_EQ(saved->name, before.name);
    EXPECT_EQ(saved->id, before.id);
    EXPECT_EQ(saved->forwards, before.forwards);
    EXPECT_EQ(saved->jumpHostId, before.jumpHostId);
    // Port 2200 here would mean that the update had also reached the other user's login.
    EXPECT_EQ(otherUser->port, 22);

    // The fingerprint is known, but bob is neither root nor alice, so a new entry equal to the
    // paired host is returned.
    const Host stranger = pairedHost(code("p=22&u=bob&a=10.0.0.9"), QStringLiteral("10.0.0.9"), {});
    HostPtr added = hostToSaveAfterPairing({otherUser, saved}, stranger);
    EXPECT_NE(added, saved);
    EXPECT_NE(added, otherUser);
    EXPECT_EQ(*added, stranger);
}

// Against a real server.
class ExchangeTest : public ::testing::Test {
protected:
    // A skip or a fatal failure in SetUp keeps the test body from running, so the tests below can
    // count on a started server.
    void SetUp() override {
        if (!Sshd::canRun()) GTEST_SKIP() << "needs root and /usr/sbin/sshd";
        ASSERT_TRUE(server.start());
    }

    PairingServer server;
    // GoogleTest builds the fixture anew for each test, so no device key is carried over from the
    // test before.
    Ed25519Key device = Ed25519Key::generate();
};

TEST_F(ExchangeTest, InstallsTheDeviceKeyAndRetiresTheOneTimeKey) {
    const QString text = server.newCode(QStringLiteral("lab"), QStringLiteral("127.0.0.2,127.0.0.1"));
    const PairingUrl url = PairingUrl::parse(text.toStdString());
    const Host host = waitFor(pairWithServer(url, device, QStringLiteral("Linux")));

    // 127.0.0.2 refuses: the address that answered comes first.
    EXPECT_EQ(host.addresses, (QStringList{"127.0.0.1", "127.0.0.2"}));
    EXPECT_EQ(host.name, QStringLiteral("lab"));
    EXPECT_EQ(host.user, Sshd::keyUser());
    EXPECT_EQ(host.port, server.sshd().port());
    EXPECT_EQ(host.fingerprint, server.sshd().hostFingerprint());
    EXPECT_EQ(host.mode, SessionMode::agent);
    EXPECT_EQ(host.auth, AuthMethod::deviceKey);

    const QString keys = server.authorizedKeys();
    if (Sshd::realAgent()) {
        EXPECT_TRUE(server.holdsAgentDeviceLine(device, QStringLiteral("Linux"))) << keys.toStdString();
    } else {
        EXPECT_EQ(server.lastRequest().toStdString(), pairingRequest(device, QStringLiteral("Linux")));
    }
    EXPECT_TRUE(keys.contains(device.authorizedKey())) << keys.toStdString();
    // The device key's own comment, "ostrel-ssh", does not contain this longer text, so the
    // installed line cannot trip the check.
    EXPECT_FALSE(keys.contains(QStringLiteral("ostrel-ssh-pairing"))) << keys.toStdString();

    // The device key logs in; the one-time key no longer does.
    ConnectOptions options;
    options.addresses = host.addresses;
    options.port = host.port;
    options.user = host.user;
    options.fingerprint = host.fingerprint;
    // release() gives up ownership of the libssh key and SshIdentity takes it over with
    // ssh_key_free, so it is freed once. It is the only identity offered, so the login proves that
    // the device key was installed.
    options.identities = std::vector{SshIdentity(device.identity().release(), ssh_key_free)};
    Connected connected = waitFor(connectSsh(options));
    EXPECT_EQ(waitFor(runCommand(connected.client, QStringLiteral("echo in"))).out, QByteArray("in\n"));
    connected.client->close();
    // The same code again fails at the login, before there is an answer to read, hence
    // SshAuthRefused and not PairingFailed.
    EXPECT_THROW(waitFor(pairWithServer(url, device, QStringLiteral("Linux"))), SshAuthRefused);
}

TEST_F(ExchangeTest, AnotherHostKeyStopsBeforeAnythingIsSent) {
    // The third argument puts a fingerprint into the code that is not the server's.
    const QString text = server.newCode(QStringLiteral("lab"), QStringLiteral("127.0.0.1"),
                                         QStringLiteral("SHA256:AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE"));
    const PairingUrl url = PairingUrl::parse(text.toStdString());
    EXPECT_THROW(waitFor(pairWithServer(url, device, QStringLiteral("Linux"))), HostKeyMismatch);
    EXPECT_FALSE(server.requestArrived());
    EXPECT_FALSE(server.authorizedKeys().contains(device.authorizedKey()));
    // Polled, because the server's processes may end a little after the client has let go.
    EXPECT_TRUE(waitUntil([&] { return server.sshd().connectionPids().isEmpty(); }));
}

TEST_F(ExchangeTest, ServerUserIsTheSavedUser) {
    if (Sshd::realAgent()) GTEST_SKIP() << "the stand-in's pair_user knob names another user";
    // The answer comes after the login, so this name changes the host that is returned and not the
    // user the exchange logged in as.
    server.sshd().setAgentKnob(QStringLiteral("pair_user"), QStringLiteral("deploy"));
    const PairingUrl url = PairingUrl::parse(server.newCode().toStdString());
    EXPECT_EQ(waitFor(pairWithServer(url, device, QStringLiteral("Linux"))).user, QStringLiteral("deploy"));
}

TEST_F(ExchangeTest, SilentServerTimesOutAfterFifteenSecondsAndIsLeft) {
    if (Sshd::realAgent()) GTEST_SKIP() << "the stand-in's pair_hang knob keeps the answer back";
    server.sshd().setAgentKnob(QStringLiteral("pair_hang"), QStringLiteral("1"));
    // Declared before the task that is given it, so it is destroyed after the task.
    FakeClock clock;
    const PairingUrl url = PairingUrl::parse(server.newCode().toStdString());
    // Kept in a variable and not waited for at once, so the clock can be moved while the exchange
    // is still open.
    Task<Host> pairing = pairWithServer(url, device, QStringLiteral("Linux"), clock);
    // The request has reached the server: from here only the exchange's limit is running.
    ASSERT_TRUE(waitUntil([&] { return !server.lastRequest().isEmpty(); }));
    settle();
    // 14900 ms must leave the exchange running, and the 100 ms added below make exactly 15000,
    // where it must fail.
    clock.advance(std::chrono::milliseconds(14900));
    settle();
    EXPECT_FALSE(pairing.isDone());
    clock.advance(std::chrono::milliseconds(100));
    EXPECT_THROW(waitFor(pairing), TimeoutError);
    // The connection was closed: the server's side of it goes away.
    EXPECT_TRUE(waitUntil([&] { return server.sshd().connectionPids().isEmpty(); }));
}

}  // namespace
