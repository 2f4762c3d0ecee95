// The browser-access screen, opened for a browser's code as the app opens it, and the bridge
// screen: real clicks on the shown main window, a relay stand-in, and agent servers on
// throwaway sshd servers for real grants.

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTcpServer>

#include "core/relay/relay_box.h"
#include "core/web/web_access.h"
#include "l10n/app_localizations.h"
#include "link_ui/link_ui_support.h"
#include "support/run_process.h"
#include "support/sshd_fixture.h"
#include "ui/kit/list_tile.h"
#include "ui/link/device_link_flow.h"
#include "ui/terminal/keep_awake.h"
#include "ui/web/bridge_screen.h"
#include "ui/web/browser_access_screen.h"
#include "ui/web/web_context.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {

// The screen saver as the desktop would see it: how many inhibitions are held.
class CountingLink final : public ScreenSaverLink {
public:
    // Holds a reference to the caller's counter, so that counter must outlive the link.
    explicit CountingLink(int& held) : held_(held) {}
    void inhibit(std::function<void(std::optional<unsigned>)> answer) override {
        // Counts and answers within the call, so the number is right as soon as a screen has
        // asked. The answer is 1 each time, because uninhibit ignores the cookie and only counts
        // down.
        ++held_;
        answer(1);
    }
    void uninhibit(unsigned) override { --held_; }

private:
    int& held_;
};

// A browser showing its code: its mailbox at the relay holds its offer.
struct Browser {
    LinkSecrets secrets;
    DeviceOffer offer;
};

class WebUiTest : public LinkUiTest {
protected:
    void SetUp() override {
        LinkUiTest::SetUp();
        KeepAwake::setLinkForTesting(std::make_unique<CountingLink>(awake));
    }
    void TearDown() override { KeepAwake::setLinkForTesting(std::make_unique<CountingLink>(spare)); }

    std::unique_ptr<Browser> browser() {
        const QString key = dir.file(QStringLiteral("browser_key"));
        // ssh-keygen asks before it overwrites a key file, and the grant test calls this twice in
        // the same directory, so both halves go first.
        QFile::remove(key);
        QFile::remove(key + QStringLiteral(".pub"));
        EXPECT_EQ(runProcess(QStringLiteral("ssh-keygen"), {"-q", "-t", "ed25519", "-N", "", "-f", key}).exitCode, 0);
        const std::string keyLine = readFile(key + QStringLiteral(".pub"));
        // Unix time in seconds, 300 ahead, so the offer is good for five minutes.
        const auto expires = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch()).count() + 300;
        const LinkSecrets secrets(newLinkCode());
        // The key line loses its line end: for "abc\n" the last other character is at 2, so substr
        // keeps 3 characters. With an empty file npos + 1 wraps to 0 and the line stays empty.
        auto b = std::make_unique<Browser>(Browser{
            secrets, DeviceOffer(secrets.code(), keyLine.substr(0, keyLine.find_last_not_of('\n') + 1),
                                 LinkKeyPair::generate().publicKey(), "Firefox on the desk", "web", expires)});
        const std::string readToken = b64url(randomBytes(32));
        // Waits for the relay to store the sealed offer, so the mailbox exists before a screen
        // opens for it. The read token isn't kept, as no test reads the mailbox back.
        waitFor(RelayBox(relay.baseUrl()).create(b->secrets, readToken, b->offer.seal(b->secrets)));
        return b;
    }

    BrowserAccessScreen* open(const Browser& b, bool external) {
        offerScreen(app.window->hostsScreen(), state(), b.offer, b.secrets, external);
        settle();
        // Null when another screen is on top, which is why callers assert on the result before
        // using it.
        return qobject_cast<BrowserAccessScreen*>(navigator().top());
    }

    // An agent server this app logs in to with its device key; the browser's key lands where
    // sshd reads it.
    HostPtr serve(const char* name) {
        SshdOptions options;
        options.authorizedKeys = {state().deviceKey().authorizedKey()};
        // Held by the fixture, so the server runs on after this method returns. The vector holds
        // pointers, so the reference stays good when another server is added.
        servers.push_back(std::make_unique<Sshd>(options));
        Sshd& sshd = *servers.back();
        EXPECT_TRUE(sshd.start()) << sshd.log().toStdString();
        sshd.installAgent();
        // QFile::link makes no directories, so .ssh has to be there first. After the link, a key
        // added to ~/.ssh/authorized_keys lands in the file sshd reads.
        EXPECT_TRUE(QDir().mkpath(sshd.home() + QStringLiteral("/.ssh")));
        EXPECT_TRUE(QFile::link(sshd.dir() + QStringLiteral("/authorized_keys"),
                                sshd.home() + QStringLiteral("/.ssh/authorized_keys")));
        HostPtr host = makeHost(QString::fromUtf8(name), Sshd::keyUser(), QStringLiteral("127.0.0.1"),
                                SessionMode::agent);
        host->port = sshd.port();
        // With the fingerprint pinned, the server qualifies for the browser's list, which leaves
        // unpinned ones out.
        host->fingerprint = sshd.hostFingerprint();
        host->auth = AuthMethod::deviceKey;
        waitFor(state().upsert(host));
        return host;
    }

    static QStringList rowIds(QWidget& screen) {
        QStringList ids;
        for (ListTile* row : screen.findChildren<ListTile*>(QStringLiteral("browserRow")))
            ids << row->property("hostId").toString();
        return ids;
    }
    static QPushButton* button(QWidget& screen) {
        return screen.findChild<QPushButton*>(QStringLiteral("browserButton"));
    }
    static QString bridgeState(QWidget& screen) {
        return screen.findChild<QLabel*>(QStringLiteral("bridgeState"))->text();
    }

    // Inhibitions held through the SetUp link: 1 with the bridge screen open, 0 once it is popped.
    int awake = 0;
    int spare = 0;
    TempDir dir;
    std::vector<std::unique_ptr<Sshd>> servers;
};

}  // namespace

TEST_F(WebUiTest, ListsOnlyDirectPinnedAgentServersAndChoosesNoneForOutsideCodes) {
    const auto b = browser();
    // With nothing usable, the screen says why.
    BrowserAccessScreen* screen = open(*b, false);
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(visibleTexts(*screen).contains(texts().browserNoServer()));
    navigator().pop();

    // Bastion qualifies itself and is also the jump host of "behind". Of the five hosts two
    // remain: no pin, no agent mode and a jump host in between rule out one each.
    const HostPtr bastion = pinnedHost(QStringLiteral("bastion"), SessionMode::agent);
    const HostPtr alpha = pinnedHost(QStringLiteral("alpha"), SessionMode::agent);
    HostPtr unpinned = pinnedHost(QStringLiteral("unpinned"), SessionMode::agent);
    unpinned->fingerprint.reset();
    for (const HostPtr& host : {bastion, alpha, unpinned, pinnedHost(QStringLiteral("plain")),
                                pinnedHost(QStringLiteral("behind"), SessionMode::agent, bastion)})
        waitFor(state().upsert(host));

    // An outside code must open with no box ticked and the button off, a code scanned in the app
    // with both ticked and the button on.
    for (const bool external : {true, false}) {
        SCOPED_TRACE(external ? "external" : "scanned in the app");
        screen = open(*b, external);
        ASSERT_NE(screen, nullptr);
        EXPECT_EQ(rowIds(*screen), (QStringList{bastion->id, alpha->id}));
        EXPECT_EQ(screen->findChild<QWidget*>(QStringLiteral("linkFromOutside")) != nullptr, external);
        EXPECT_FALSE(visibleTexts(*screen).contains(texts().browserNoServer()));
        for (QCheckBox* box : screen->findChildren<QCheckBox*>(QStringLiteral("browserCheck")))
            EXPECT_EQ(box->isChecked(), !external);
        EXPECT_EQ(button(*screen)->isEnabled(), !external);
        EXPECT_EQ(button(*screen)->text(), QStringLiteral("Let in"));
        if (external) {
            // Ticking one by hand is what lets the browser in.
            clickOn(screen->findChildren<QCheckBox*>(QStringLiteral("browserCheck")).at(1));
            // Box 1 belongs to alpha, the second listed row; one tick of the two is enough to turn
            // the button on.
            EXPECT_TRUE(screen->isChosen(alpha->id));
            EXPECT_TRUE(button(*screen)->isEnabled());
            screenshots(state(), window(), QStringLiteral("browser_access_external"));
        } else {
            screenshots(state(), window(), QStringLiteral("browser_access_relay"));
            clickOn(screen->findChild<ListTile*>(QStringLiteral("transportPhone")));
            screenshots(state(), window(), QStringLiteral("browser_access_phone"));
        }
        navigator().pop();
        settle();
    }
}

TEST_F(WebUiTest, AGrantEndsInDoneOrLeadsToTheBridge) {
    if (!Sshd::canRun()) GTEST_SKIP() << "needs root and /usr/sbin/sshd";
    const HostPtr host = serve("db");
    // Both rounds grant the same server to a new browser and differ only in transport: relay
    // finishes with Done, phone goes on to the bridge.
    for (const bool phone : {false, true}) {
        SCOPED_TRACE(phone ? "phone" : "relay");
        const auto b = browser();
        BrowserAccessScreen* screen = open(*b, false);
        ASSERT_NE(screen, nullptr);
        if (phone) clickOn(screen->findChild<ListTile*>(QStringLiteral("transportPhone")));
        clickOn(button(*screen));
        // The grant runs on after the click returns, and the box is locked meanwhile so the choice
        // can't change under it.
        EXPECT_TRUE(screen->isSending());
        EXPECT_FALSE(screen->findChild<QCheckBox*>(QStringLiteral("browserCheck"))->isEnabled());
        ASSERT_TRUE(waitUntil([&] { return !screen->isSending(); }, 60000));
        auto* result = screen->findChild<QLabel*>(QStringLiteral("browserResult"));
        EXPECT_EQ(result->text(), QStringLiteral("“Firefox on the desk” can open 1 server."));
        EXPECT_EQ(button(*screen)->text(), phone ? QStringLiteral("Start the bridge") : QStringLiteral("Done"));
        EXPECT_FALSE(screen->findChild<QCheckBox*>(QStringLiteral("browserCheck"))->isEnabled());
        clickOn(button(*screen));
        settle();
        if (!phone) {
            EXPECT_EQ(navigator().top(), app.window->hostsScreen());
            continue;
        }

        auto* bridge = qobject_cast<BridgeScreen*>(navigator().top());
        ASSERT_NE(bridge, nullptr);
        EXPECT_EQ(navigator().depth(), 2);  // in place of the browser-access screen
        EXPECT_EQ(awake, 1);
        // The box id ties together the stream opened at the relay, the stored grant and the
        // relay's ending of it.
        const QString box = QString::fromStdString(b->secrets.boxId());
        ASSERT_TRUE(waitUntil([&] { return bridgeState(*bridge) == QStringLiteral("Ready — waiting for the browser"); }));
        const QString stream = relay.openBrowserStream(box, 0);
        ASSERT_TRUE(waitUntil([&] { return bridgeState(*bridge) == QStringLiteral("1 connection"); }));
        screenshots(state(), window(), QStringLiteral("bridge_screen"));
        relay.closeBrowserStream(stream);
        ASSERT_TRUE(waitUntil([&] { return bridgeState(*bridge) == QStringLiteral("Ready — waiting for the browser"); }));

        // The relay ends the grant: the screen ends it here too (keys off, forgotten).
        const auto stored = [&] {
            // Counts this browser's box alone, since the relay round's grant for another box may
            // still be stored.
            int count = 0;
            for (const WebGrant& grant : waitFor(webGrants(webContext(state()))))
                count += grant.box == box ? 1 : 0;
            return count;
        };
        // Has to be 1 first, or the later 0 would prove nothing about forgetting.
        EXPECT_EQ(stored(), 1);
        relay.endGrant(box);
        ASSERT_TRUE(waitUntil([&] { return bridgeState(*bridge) == texts().bridgeEnded(); }));
        EXPECT_EQ(bridge->findChild<QPushButton*>(QStringLiteral("bridgeDisconnect"))->isVisible(), false);
        bool forgotten = false;
        // The label can change before the grant is gone from storage, so this polls, with up to
        // 300 waits of 50 ms, about 15 seconds. The always-false condition makes waitUntil use its
        // full time.
        for (int i = 0; i < 300 && !forgotten; ++i) {
            forgotten = stored() == 0;
            if (!forgotten) waitUntil([] { return false; }, 50);
        }
        EXPECT_TRUE(forgotten);
        screenshots(state(), window(), QStringLiteral("bridge_screen_ended"));
        navigator().pop();
        settle();
        EXPECT_EQ(awake, 0);
    }
}
