// The list of browsers let in, opened from the server list's add sheet as a user opens it:
// grants stored in the app, some held by the relay stand-in, some expired or forgotten, and
// the relay reachable or not.

#include <QLabel>
#include <QPushButton>

#include "core/web/relay_web.h"
#include "core/web/web_access.h"
#include "l10n/app_localizations.h"
#include "link_ui/link_ui_support.h"
#include "ui/kit/bottom_sheet.h"
#include "ui/kit/list_tile.h"
#include "ui/link/busy_indicator.h"
#include "ui/terminal/keep_awake.h"
#include "ui/web/app_web_grants.h"
#include "ui/web/bridge_screen.h"
#include "ui/web/browsers_screen.h"
#include "ui/web/web_context.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Stands in for the desktop's screen saver: it agrees to each request at once with the id 1 and
// ignores the release, so the tests leave the real one alone.
class QuietScreenSaver final : public ScreenSaverLink {
public:
    void inhibit(std::function<void(std::optional<unsigned>)> answer) override { answer(1); }
    void uninhibit(unsigned) override {}
};

// A negative argument gives a time in the past: -60 makes a grant that ran out a minute ago.
std::int64_t secondsFromNow(std::int64_t seconds) {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
               .count() +
           seconds;
}

class BrowsersTest : public LinkUiTest {
protected:
    void SetUp() override {
        LinkUiTest::SetUp();
        KeepAwake::setLinkForTesting(std::make_unique<QuietScreenSaver>());
        // The entry is offered only with a server browsers could open.
        waitFor(state().upsert(pinnedHost(QStringLiteral("web"), SessionMode::agent)));
    }

    // A grant as the app stores it; `atRelay` registers it with the relay stand-in too. Its
    // servers are not saved ones, so ending it needs no server.
    WebGrant grant(const char* name, std::int64_t until, WebTransport transport, bool view, int servers,
                   bool atRelay) {
        // A fresh code for each grant gives it its own box, by which rowOf() and gets() later tell
        // grants apart.
        const LinkSecrets secrets(newLinkCode());
        WebGrant g;
        g.box = QString::fromStdString(secrets.boxId());
        g.auth = QString::fromStdString(secrets.boxAuth());
        g.name = QString::fromUtf8(name);
        g.until = until;
        g.transport = transport;
        g.view = view;
        // Makes as many entries as the row should count, with ids of equal length ending in 00, 01
        // and so on.
        for (int i = 0; i < servers; ++i) g.servers[QStringLiteral("00000000000000%1").arg(i, 2, 10, QLatin1Char('0'))] = QStringLiteral("0c");
        if (transport == WebTransport::phone) g.targets = {{QStringLiteral("10.0.0.5"), 22}};
        // Waits until the relay has the grant, so a later sweep is sure to find it. Without this
        // step the relay knows nothing of it, as if it had forgotten it.
        if (atRelay) waitFor(RelayWeb(relay.baseUrl()).set(secrets, until, transport, {}));
        return g;
    }

    // Reads the secrets anew at each call, so it shows what was really saved and not what the
    // screen displays. A missing entry is read as an empty text.
    std::vector<WebGrant> stored() { return WebGrant::decodeAll(waitFor(state().secrets().read(QStringLiteral("web_grants"))).value_or(QString())); }

    // Goes the user's way through the add sheet and returns null when a step finds nothing, so
    // callers must check the result before using it.
    BrowsersScreen* openBrowsers() {
        clickOn(app.window->hostsScreen()->findChild<QPushButton*>(QStringLiteral("addServer")));
        settle();
        auto* sheet = app.window->findChild<BottomSheet*>();
        if (!sheet) return nullptr;
        ListTile* entry = sheet->findChild<ListTile*>(QStringLiteral("browsers"));
        if (!entry) return nullptr;
        EXPECT_EQ(entry->titleLabel()->text(), texts().browsersTitle());
        EXPECT_EQ(entry->subtitleLabel()->text(), texts().browsersSubtitle());
        clickOn(entry);
        settle();
        auto* screen = qobject_cast<BrowsersScreen*>(navigator().top());
        if (screen) {
            // There are two stages: loading brings up the stored grants, then the sweep asks the
            // relay about them. The rows are settled only when both are over.
            EXPECT_TRUE(waitUntil([&] { return !screen->isLoading() && !screen->isSweeping(); }));
        }
        return screen;
    }

    // Each row: icon, name and its line.
    static QStringList rows(QWidget& screen) {
        // This local list hides the texts() function that the other helpers use for the app's
        // strings.
        QStringList texts;
        for (ListTile* row : screen.findChildren<ListTile*>(QStringLiteral("browserGrant"))) {
            // Judged relative to the screen, so a row that is hidden but still among its children
            // is left out.
            if (!row->isVisibleTo(&screen)) continue;
            const bool eye = row->findChild<QLabel*>(QStringLiteral("browserViewIcon")) != nullptr;
            texts << (eye ? QStringLiteral("eye ") : QStringLiteral("web ")) + row->titleLabel()->text() + u'|' +
                         row->subtitleLabel()->text();
        }
        return texts;
    }

    // Finds a row by its box, as names need not be unique. Ask again after each step instead of
    // keeping the pointer, because a reload may delete the row.
    static ListTile* rowOf(QWidget& screen, const WebGrant& grant) {
        for (ListTile* row : screen.findChildren<ListTile*>(QStringLiteral("browserGrant")))
            if (row->isVisibleTo(&screen) && row->property("box").toString() == grant.box) return row;
        return nullptr;
    }

    // Builds the expected text from the local time of day, so it follows the time zone and
    // language of the machine running the test.
    static QString until(const WebGrant& grant) {
        const QTime end = QDateTime::fromSecsSinceEpoch(grant.until).time();
        // The system's format when it speaks English, English otherwise.
        const QLocale locale = QLocale::system().language() == QLocale::English ? QLocale::system() : QLocale(QLocale::English);
        return texts().browserUntil(locale.toString(end, QLocale::ShortFormat));
    }

    // Counts from the start of the test, so a single step is measured by comparing the number
    // before and after it.
    int gets(const WebGrant& grant) {
        int count = 0;
        for (const RelayRequest& request : relay.requests())
            if (request.method == "GET" && request.path.contains(grant.box.toUtf8())) ++count;
        return count;
    }
};

}  // namespace

TEST_F(BrowsersTest, ListsLiveGrantsEndsOneAndOpensAPhoneGrantsBridge) {
    const WebGrant phone = grant("Firefox on the desk", secondsFromNow(7200), WebTransport::phone, false, 2, true);
    const WebGrant watching = grant("Chromium", secondsFromNow(3600), WebTransport::relay, true, 1, true);
    const WebGrant expired = grant("Old laptop", secondsFromNow(-60), WebTransport::relay, false, 1, false);
    const WebGrant forgotten = grant("Gone", secondsFromNow(3600), WebTransport::relay, false, 1, false);
    // The two grants that must go stand between and after the live ones, so the expected rows also
    // show that the order is kept.
    waitFor(saveWebGrants(webContext(state()), {phone, expired, watching, forgotten}));

    BrowsersScreen* screen = openBrowsers();
    ASSERT_NE(screen, nullptr);
    // The expired one went at loading, the one the relay no longer holds with the sweep.
    EXPECT_EQ(rows(*screen), (QStringList{
                                 QStringLiteral("web Firefox on the desk|") + until(phone) + QStringLiteral(" · 2 servers · Through this phone"),
                                 QStringLiteral("eye Chromium|") + until(watching) + QStringLiteral(" · 1 server"),
                             }));
    // They are gone from the store too and not just from the list.
    EXPECT_EQ(stored(), (std::vector<WebGrant>{phone, watching}));
    EXPECT_TRUE(visibleTexts(*screen).contains(texts().browsersExplanation()));
    EXPECT_FALSE(screen->findChild<QLabel*>(QStringLiteral("browsersNote"))->isVisible());
    screenshots(state(), window(), QStringLiteral("browsers-list"));

    // Disconnect: progress in the row, then the grant is gone here and at the relay; the list
    // reloads without asking the relay again.
    const int getsBefore = gets(phone);
    ASSERT_NE(rowOf(*screen, watching), nullptr);
    clickOn(rowOf(*screen, watching)->findChild<QPushButton*>(QStringLiteral("browserDisconnect")));
    settle();
    // Looked up while the relay call is still under way: the row stays, with the indicator in
    // place of the button, so the same grant cannot be ended twice.
    ListTile* endingRow = rowOf(*screen, watching);
    ASSERT_NE(endingRow, nullptr);
    EXPECT_NE(endingRow->findChild<BusyIndicator*>(QStringLiteral("browserEnding")), nullptr);
    EXPECT_EQ(endingRow->findChild<QPushButton*>(QStringLiteral("browserDisconnect")), nullptr);
    ASSERT_TRUE(waitUntil([&] { return rowOf(*screen, watching) == nullptr; }));
    EXPECT_FALSE(relay.grantBody(watching.box));
    EXPECT_EQ(stored(), std::vector<WebGrant>{phone});
    // The sweep on opening asked about this grant; the reload after a disconnect must add no
    // further request.
    EXPECT_EQ(gets(phone), getsBefore);
    EXPECT_FALSE(screen->findChild<QLabel*>(QStringLiteral("browsersNote"))->isVisible());

    // A grant this device carries opens its bridge.
    ASSERT_NE(rowOf(*screen, phone), nullptr);
    // Clicks the title and so the row itself, away from its Disconnect button.
    clickOn(rowOf(*screen, phone)->titleLabel());
    settle();
    EXPECT_NE(qobject_cast<BridgeScreen*>(navigator().top()), nullptr);
}

TEST_F(BrowsersTest, OfflineShowsTheStoredGrantsAndDisconnectStillEndsThem) {
    const WebGrant first = grant("Firefox on the desk", secondsFromNow(7200), WebTransport::relay, false, 1, false);
    const WebGrant second = grant("Chromium", secondsFromNow(3600), WebTransport::phone, true, 3, false);
    waitFor(saveWebGrants(webContext(state()), {first, second}));
    // Neither grant was registered, so a working relay would report them missing and the sweep
    // would drop them, as it does with "Gone" in the test above. With status 503 it gives no
    // verdict, and both must stay.
    RelayFault down;
    down.status = 503;
    for (const char* call : {RelayStandIn::kWebGet, RelayStandIn::kWebDelete}) relay.setFault(QString::fromLatin1(call), down);

    BrowsersScreen* screen = openBrowsers();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(rows(*screen).size(), 2);
    EXPECT_EQ(stored(), (std::vector<WebGrant>{first, second}));
    EXPECT_GE(gets(first), 1);  // asked, without an answer: nothing is ended

    for (const WebGrant& grant : {first, second}) {
        ASSERT_NE(rowOf(*screen, grant), nullptr) << grant.name.toStdString();
        clickOn(rowOf(*screen, grant)->findChild<QPushButton*>(QStringLiteral("browserDisconnect")));
        // The relay refuses the delete as well, yet the grant leaves the list and the store. The
        // note tells the user that the relay was not reached.
        ASSERT_TRUE(waitUntil([&] { return rowOf(*screen, grant) == nullptr; }));
        QLabel* note = screen->findChild<QLabel*>(QStringLiteral("browsersNote"));
        EXPECT_TRUE(note->isVisible());
        EXPECT_EQ(note->text(), texts().browsersUnreachable());
    }
    EXPECT_TRUE(stored().empty());
    QLabel* empty = screen->findChild<QLabel*>(QStringLiteral("browsersEmpty"));
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(empty->text(), texts().browsersEmpty(QStringLiteral("https://get.ostrel.example/ostrel-ssh/web")));
    // Cleared before the screen is opened again, so a note still showing there would have to come
    // from the earlier failure.
    relay.clearFaults();
    navigator().pop();
    settle();
    // The popped screen must not be used any more, so the pointer is replaced with the new one.
    screen = openBrowsers();
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(screen->findChild<QLabel*>(QStringLiteral("browsersEmpty"))->isVisible());
    EXPECT_FALSE(screen->findChild<QLabel*>(QStringLiteral("browsersNote"))->isVisible());
    screenshots(state(), window(), QStringLiteral("browsers-empty"));
}

// At start the grants whose time ran out are forgotten in the background; live ones stay
// for the app's one timer.
TEST_F(BrowsersTest, AtStartExpiredGrantsAreForgotten) {
    const WebGrant live = grant("Firefox on the desk", secondsFromNow(7200), WebTransport::relay, false, 1, true);
    const WebGrant expired = grant("Old laptop", secondsFromNow(-60), WebTransport::relay, false, 1, false);
    // Written straight to the secrets before AppWebGrants exists, as if an earlier run had left
    // them there.
    waitFor(state().secrets().write(QStringLiteral("web_grants"), WebGrant::encodeAll({expired, live})));
    // Creating the object is enough to start the cleanup; no screen is opened and no further call
    // is made.
    AppWebGrants grants(state());
    EXPECT_EQ(AppWebGrants::running(), &grants);
    // The cleanup runs in the background, so the store is polled until just the live grant
    // remains.
    ASSERT_TRUE(waitUntil([&] { return stored() == std::vector<WebGrant>{live}; }));
}
