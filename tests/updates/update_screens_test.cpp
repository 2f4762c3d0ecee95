// The update banner on the server list and the update tiles, driven as a user does, with the
// updater talking to the HTTPS server on loopback.

#include <QProgressBar>
#include <QVBoxLayout>

#include "app/app_settings.h"
#include "l10n/app_localizations.h"
#include "support/gui_support.h"
#include "ui/kit/navigator.h"
#include "ui/kit/switch.h"
#include "ui/ostrel_app.h"
#include "ui/updates/update_banner.h"
#include "ui/updates/update_tiles.h"
#include "updates/updater_fixture.h"

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

// Adds one updater, registered as the process-wide instance, to the fixture's server, clock and
// fake system. A test calls startUpdater before it makes a ShownApp, so that the window finds that
// instance.
class UpdateScreens : public UpdaterFixture {
protected:
    // The updater start-up would make, set up before the window.
    DesktopUpdater& startUpdater(UpdaterConfig c) {
        // A second call destroys the previous updater here, so a window that still shows the old
        // one must be gone by then.
        updater_ = makeUpdater(std::move(c));
        DesktopUpdater::setInstance(updater_.get());
        return *updater_;
    }
    // Members of the derived class are destroyed first, so the updater goes before the clock, HTTP
    // client and system it was made with.
    std::unique_ptr<DesktopUpdater> updater_;
};

// Gives null if the window has no such child, so callers assert on it before use.
UpdateBanner* bannerOf(OstrelApp& window) {
    return window.findChild<UpdateBanner*>(QStringLiteral("updateBanner"));
}

TEST_F(UpdateScreens, BannerOffersTheNewVersionDownloadsAndFails) {
    const QByteArray package = randomBytes(200 * 1024);
    // The installed copy is 1.0 (5). Version 1.1 (1) is still newer, because the build counts only
    // when the version parts are equal.
    publish(manifest(QStringLiteral("1.1"), 1, package), key);
    DesktopUpdater& updater = startUpdater(config());
    ShownApp app({900, 420});
    UpdateBanner* banner = bannerOf(*app.window);
    ASSERT_NE(banner, nullptr);
    EXPECT_FALSE(banner->isVisible());

    waitFor(updater.check());
    settle();
    ASSERT_TRUE(banner->isVisible());
    QStringList shown = visibleTexts(*banner);
    EXPECT_TRUE(shown.contains(QStringLiteral("New version 1.1 (1) is available")));
    EXPECT_EQ(shown.size(), 1);  // no status line yet
    screenshots(*app.state, *app.window, QStringLiteral("update-banner-available"));

    // "Later" hides this version, also through later checks, but not the next one.
    clickOn(findButton(*banner, QStringLiteral("Later")));
    EXPECT_FALSE(banner->isVisible());
    // The server still offers 1.1, so this check finds the same version again and must not bring
    // the banner back.
    waitFor(updater.check());
    settle();
    EXPECT_FALSE(banner->isVisible());
    publish(manifest(QStringLiteral("1.2"), 1, package), key);
    waitFor(updater.check());
    settle();
    EXPECT_TRUE(banner->isVisible());

    // Downloading: the share done, a bar, and no button to press.
    server.answer(kArtifactPath, {200, package, package.size() / 2});
    clickOn(findButton(*banner, QStringLiteral("Download and install")));
    ASSERT_TRUE(waitUntil([&] { return updater.progress() >= 0.5; }));
    settle();
    shown = visibleTexts(*banner);
    EXPECT_TRUE(shown.contains(QStringLiteral("Downloading update… 50%")));
    auto* bar = banner->findChild<QProgressBar*>();
    ASSERT_TRUE(bar && bar->isVisible());
    // Half done reads 500, so the bar counts in thousandths while the text shows percent.
    EXPECT_EQ(bar->value(), 500);
    EXPECT_FALSE(findButton(*banner, QStringLiteral("Later"))->isEnabled());
    EXPECT_FALSE(findButton(*banner, QStringLiteral("Download and install"))->isEnabled());
    screenshots(*app.state, *app.window, QStringLiteral("update-banner-downloading"));
    // The clock is a fake, so the 30 seconds pass at once. The silent download then ends with the
    // network message, without the test really waiting.
    clock.advance(30s);
    ASSERT_TRUE(settled(updater));
    settle();
    EXPECT_TRUE(visibleTexts(*banner).contains(QStringLiteral("Could not reach the update server")));

    // The package manager fails: the banner says so and the buttons work again.
    server.answer(kArtifactPath, {200, package, -1});
    // FakeUpdateSystem hands this code back as the command's result, and nothing is installed.
    system.exitCode = 100;
    clickOn(findButton(*banner, QStringLiteral("Download and install")));
    ASSERT_TRUE(settled(updater));
    settle();
    shown = visibleTexts(*banner);
    EXPECT_TRUE(shown.contains(
        QStringLiteral("The installer failed — download the new version from the website")));
    EXPECT_TRUE(findButton(*banner, QStringLiteral("Download and install"))->isEnabled());
    screenshots(*app.state, *app.window, QStringLiteral("update-banner-failed"));
}

// Puts the tiles for this updater on a page of their own and pushes it onto the window's
// navigator. The stretch takes the spare height, so the tiles keep their natural size at the top.
// Events are settled before returning, so callers can check texts and visibility straight away.
QWidget* tilesPage(OstrelApp& window, AppState& state, DesktopUpdater& updater) {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("updateTilesPage"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(12, 12, 12, 12);
    for (QWidget* tile : updateSettingsTiles(page, state.settings(), updater)) layout->addWidget(tile);
    layout->addStretch(1);
    window.navigator()->push(page);
    settle();
    return page;
}

// Looks at direct children alone, so widgets inside a tile are not counted. They come in the order
// they were added to the page, which is why the tests can compare whole lists.
QStringList tileNames(QWidget& page) {
    QStringList names;
    for (QWidget* child : page.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child->objectName().endsWith(QStringLiteral("Tile"))) names << child->objectName();
    return names;
}

TEST_F(UpdateScreens, TilesOfAPortableImage) {
    TempDir apps;
    UpdaterConfig c = config(InstallKind::appImage);
    c.appImagePath = apps.file(QStringLiteral("Ostrel_SSH.AppImage"));
    // The artifact is a single byte and is not served at its address, because this test stops at
    // the offer and does not press the install button.
    publish(manifest(QStringLiteral("1.1"), 1, "x", QStringLiteral("linux-x64-appimage")), key);
    DesktopUpdater& updater = startUpdater(c);
    ShownApp app({700, 420});
    QWidget* page = tilesPage(*app.window, *app.state, updater);
    EXPECT_EQ(tileNames(*page), (QStringList{QStringLiteral("checkUpdatesTile"),
                                             QStringLiteral("autoInstallTile"),
                                             QStringLiteral("checkNowTile")}));
    auto* check = page->findChild<SwitchTile*>(QStringLiteral("checkUpdatesTile"));
    auto* autoInstall = page->findChild<SwitchTile*>(QStringLiteral("autoInstallTile"));
    auto* checkNow = page->findChild<ListTile*>(QStringLiteral("checkNowTile"));
    EXPECT_TRUE(check->control()->isChecked());
    EXPECT_TRUE(autoInstall->control()->isChecked());
    EXPECT_TRUE(visibleTexts(*page).contains(
        QStringLiteral("At start and every 12 hours. Only signed updates are installed.")));
    EXPECT_FALSE(checkNow->subtitleLabel()->isVisible());  // nothing to say while idle

    // "Check now" checks; an available version brings its button.
    clickOn(checkNow);
    ASSERT_TRUE(settled(updater));
    settle();
    // The count is 1 after the click, so opening the window and the page fetched no manifest. The
    // signature file has its own path and is not included.
    EXPECT_EQ(server.hits(kManifestPath), 1);
    EXPECT_EQ(checkNow->subtitleLabel()->text(), QStringLiteral("New version 1.1 (1) is available"));
    QPushButton* install = findButton(*page, QStringLiteral("Download and install"));
    ASSERT_NE(install, nullptr);
    screenshots(*app.state, *app.window, QStringLiteral("update-tiles"));

    // Checking off: automatic installation shows off and cannot change, but keeps its value.
    clickOn(check);
    ASSERT_TRUE(waitUntil([&] { return !app.state->settings().values().checkUpdates; }));
    settle();
    EXPECT_FALSE(check->control()->isChecked());
    EXPECT_FALSE(autoInstall->control()->isChecked());
    EXPECT_FALSE(autoInstall->isEnabled());
    // The click on a disabled tile must change nothing. The switch shows on only if both settings
    // are on: with checking off it shows off, though the stored autoInstallUpdates is still true,
    // and it comes back once checking is on again.
    clickOn(autoInstall);
    settle();
    EXPECT_TRUE(app.state->settings().values().autoInstallUpdates);
    clickOn(check);
    ASSERT_TRUE(waitUntil([&] { return app.state->settings().values().checkUpdates; }));
    settle();
    EXPECT_TRUE(autoInstall->control()->isChecked());
    clickOn(autoInstall);
    ASSERT_TRUE(waitUntil([&] { return !app.state->settings().values().autoInstallUpdates; }));
}

// Each block closes its window before the next startUpdater call replaces the updater that window
// was using.
TEST_F(UpdateScreens, TilesOfAStoreCopyAndADebianPackage) {
    {
        DesktopUpdater& updater = startUpdater(config(InstallKind::snap));
        ShownApp app({700, 300});
        QWidget* page = tilesPage(*app.window, *app.state, updater);
        EXPECT_EQ(tileNames(*page), QStringList{QStringLiteral("checkUpdatesTile")});
        auto* check = page->findChild<SwitchTile*>(QStringLiteral("checkUpdatesTile"));
        EXPECT_FALSE(check->control()->isChecked());
        EXPECT_FALSE(check->isEnabled());
        EXPECT_EQ(check->subtitleLabel()->text(),
                  QStringLiteral("Updates come from the store this app was installed from"));
        screenshots(*app.state, *app.window, QStringLiteral("update-tiles-store"));
    }
    {
        UpdaterConfig noKeys = config(InstallKind::deb);
        // With no trusted key no signature could be accepted, so the tile says that updates are
        // off and there is no "check now" tile.
        noKeys.keys.clear();
        DesktopUpdater& updater = startUpdater(noKeys);
        ShownApp app({700, 300});
        QWidget* page = tilesPage(*app.window, *app.state, updater);
        EXPECT_EQ(tileNames(*page), QStringList{QStringLiteral("checkUpdatesTile")});
        EXPECT_EQ(page->findChild<SwitchTile*>()->subtitleLabel()->text(),
                  QStringLiteral("Automatic updates are turned off in this test build"));
    }
    {
        DesktopUpdater& updater = startUpdater(config(InstallKind::deb));
        ShownApp app({700, 300});
        QWidget* page = tilesPage(*app.window, *app.state, updater);
        // A Debian package can check on demand but gets no automatic installation tile, unlike the
        // AppImage.
        EXPECT_EQ(tileNames(*page), (QStringList{QStringLiteral("checkUpdatesTile"),
                                                 QStringLiteral("checkNowTile")}));
    }
}

}  // namespace
}  // namespace ostrel::test
