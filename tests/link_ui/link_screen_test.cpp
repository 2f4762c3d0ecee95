// The link screen of the receiving device: the code as a QR code and as text, the countdown
// and the expiry on a fake clock, new codes, leaving, and servers that arrive.

#include <gtest/gtest.h>

#include <QLabel>
#include <QStackedWidget>

#include "core/relay/link_window.h"
#include "l10n/app_localizations.h"
#include "link_ui/link_ui_support.h"
#include "support/fake_clock.h"
#include "ui/kit/title_bar.h"
#include "ui/link/link_screen.h"
#include "ui/link/qr_code.h"
#include "ui/link/qr_decode.h"

using namespace ostrel;
using namespace ostrel::test;
using namespace std::chrono_literals;

namespace {

// One clock for every test: relay calls still under way when a test ends hold on to it.
FakeClock& screenClock() {
    static auto* clock = new FakeClock;
    return *clock;
}

class LinkScreenTest : public LinkUiTest {
protected:
    LinkScreen* openScreen() {
        auto* screen = new LinkScreen(state(), screenClock());
        navigator().push(screen);
        return screen;
    }

    static bool waiting(LinkScreen* screen) {
        auto* view = screen->findChild<QWidget*>(QStringLiteral("waitingView"));
        return view && view->isVisible();
    }

    static QString label(LinkScreen* screen, const char* name) {
        auto* found = screen->findChild<QLabel*>(QString::fromLatin1(name));
        return found && found->isVisible() ? found->text() : QString();
    }

    bool requested(const QByteArray& method, const std::string& boxId) const {
        for (const RelayRequest& request : relay.requests())
            if (request.method == method && request.path.contains(QByteArray::fromStdString(boxId)))
                return true;
        return false;
    }
};

TEST_F(LinkScreenTest, ShowsAScannableCodeThatCountsDownAndExpires) {
    LinkScreen* screen = openScreen();
    ASSERT_TRUE(waitUntil([&] { return waiting(screen); }));
    const LinkWindow* shown = screen->window();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(relay.boxCount(), 1);

    // What a phone's camera sees is exactly the offer's link.
    auto* qr = screen->findChild<QrCodeView*>(QStringLiteral("linkQr"));
    ASSERT_NE(qr, nullptr);
    const QImage picture = qr->grab().toImage();
    EXPECT_EQ(decodeQrCodes(picture), QStringList{QString::fromStdString(shown->offer().toUrl())});
    // Black on white with room around it, and modules large enough for arm's length.
    EXPECT_EQ(QColor(picture.pixel(2, 2)), QColor(Qt::white));
    const QImage modules = qrCodeImage(QByteArray::fromStdString(shown->offer().toUrl()), 1);
    EXPECT_GE(picture.width() / modules.width(), QrCodeView::kMinModuleSize);

    const QString code = label(screen, "linkCode");
    EXPECT_EQ(code, QString::fromStdString(formatLinkCode(shown->secrets().code())));
    EXPECT_EQ(code.size(), 14);
    EXPECT_EQ(label(screen, "validFor"), QStringLiteral("Valid for 5:00"));
    const QStringList texts = visibleTexts(*screen);
    for (const QString& text :
         {QStringLiteral("On your phone open Ostrel SSH → Add server → Scan QR code and scan this code."),
          QStringLiteral("No camera? On the phone choose “Send servers to another device” and type:"),
          QStringLiteral("Waiting for the phone…")})
        EXPECT_TRUE(texts.contains(text)) << text.toStdString();
    // The offer names this desktop and carries its device key.
    EXPECT_EQ(shown->offer().platform(), "linux");
    EXPECT_TRUE(state().devicePublicKey().startsWith(QString::fromStdString(shown->offer().keyLine())));
    screenshots(state(), window(), QStringLiteral("link-screen-code"));

    screenClock().advance(1s);
    EXPECT_EQ(label(screen, "validFor"), QStringLiteral("Valid for 4:59"));
    screenClock().advance(298s);
    EXPECT_EQ(label(screen, "validFor"), QStringLiteral("Valid for 0:01"));
    screenClock().advance(1s);
    EXPECT_FALSE(waiting(screen));
    EXPECT_EQ(label(screen, "endedText"),
              QStringLiteral("The code expired — show a new one on the new device."));
    screenshots(state(), window(), QStringLiteral("link-screen-expired"));

    // "New code" drops the old mailbox and shows a new code in a new one.
    const std::string oldBox = shown->secrets().boxId();
    const std::string oldCode = shown->secrets().code();
    clickOn(findButton(*screen, QStringLiteral("New code")));
    ASSERT_TRUE(waitUntil([&] { return waiting(screen) && requested("DELETE", oldBox); }));
    EXPECT_NE(screen->window()->secrets().code(), oldCode);
    EXPECT_TRUE(waitUntil([&] { return relay.boxCount() == 1; }));
    EXPECT_EQ(label(screen, "validFor"), QStringLiteral("Valid for 5:00"));
}

TEST_F(LinkScreenTest, LeavingWhilePollingCancelsTheMailboxAndDropsTheLateAnswer) {
    // The relay takes the poll and says nothing until the client's own time limit ends it.
    RelayFault silent;
    silent.kind = RelayFault::Kind::silent;
    relay.setFault(QString::fromLatin1(RelayStandIn::kPoll), silent);
    LinkScreen* screen = openScreen();
    ASSERT_TRUE(waitUntil([&] { return waiting(screen); }));
    const std::string box = screen->window()->secrets().boxId();
    const auto polls = [&] {
        return std::count_if(relay.requests().begin(), relay.requests().end(),
                             [](const RelayRequest& r) { return r.method == "GET"; });
    };
    screenClock().advance(2s);
    ASSERT_TRUE(waitUntil([&] { return polls() == 1; }));

    clickOn(screen->findChild<TitleBar*>()->backButton());
    EXPECT_EQ(navigator().top(), app.window->hostsScreen());
    ASSERT_TRUE(waitUntil([&] { return requested("DELETE", box) && relay.boxCount() == 0; }));
    // The poll's time limit runs out after the screen went: nothing is shown or saved, and
    // nothing polls again.
    screenClock().advance(60s);
    settle();
    EXPECT_EQ(polls(), 1);
    EXPECT_EQ(snackText(), QString());
    EXPECT_TRUE(state().hosts().empty());
}

TEST_F(LinkScreenTest, ReceivedServersAreSavedAndTheSessionHostIsOpened) {
    Task<HostPtr> closing = openLinkScreen(app.window->hostsScreen(), state(), screenClock());
    auto* screen = qobject_cast<LinkScreen*>(navigator().top());
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(waitUntil([&] { return waiting(screen); }));

    HostPtr plain = pinnedHost(QStringLiteral("web"));
    HostPtr agent = pinnedHost(QStringLiteral("db"), SessionMode::agent);
    agent->lastSessionId = QStringLiteral("s1");
    sendServers(RelayBox(relay.baseUrl()), screen->window()->secrets().code(), {plain, agent},
                "Pixel \u202e8");
    screenClock().advance(2s);
    const HostPtr open = waitFor(closing);
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->name, QStringLiteral("db"));
    EXPECT_EQ(state().hosts().size(), 2u);
    EXPECT_EQ(snackText(), QStringLiteral("Added 2 servers from Pixel 8"));
    EXPECT_EQ(navigator().top(), app.window->hostsScreen());
    // After a link the mailbox is the sender's business: it is not deleted.
    for (const RelayRequest& request : relay.requests()) EXPECT_NE(request.method, "DELETE");
}

TEST_F(LinkScreenTest, AnUnreachableRelayShowsItsErrorAndANewCode) {
    RelayFault busy;
    busy.status = 503;
    busy.body = "busy";
    relay.setFault(QString::fromLatin1(RelayStandIn::kCreate), busy);
    LinkScreen* screen = openScreen();
    ASSERT_TRUE(waitUntil([&] { return !label(screen, "endedText").isEmpty(); }));
    EXPECT_EQ(label(screen, "endedText"), texts().linkErrRelay(QStringLiteral("503 busy")));
    EXPECT_NE(findButton(*screen, QStringLiteral("New code")), nullptr);
    relay.clearFaults();
    clickOn(findButton(*screen, QStringLiteral("New code")));
    EXPECT_TRUE(waitUntil([&] { return waiting(screen); }));
}

}  // namespace
