/*
 * Builds the settings rows for updates and ties them to the settings and the updater. A tile has
 * one refresh closure that rewrites its texts, checked state and enabled state from the current
 * values; it runs once when the tile is built and again on either changed signal. Click handlers
 * only start a task on the settings or the updater and leave the tile's look to that closure.
 * Which rows exist is decided once, when the list is built.
 */
#include "ui/updates/update_tiles.h"

#include <QPushButton>

#include "app/app_settings.h"
#include "core/updates/desktop_updater.h"
#include "l10n/app_localizations.h"
#include "ui/kit/buttons.h"
#include "ui/kit/list_tile.h"
#include "ui/kit/switch.h"
#include "ui/updates/update_banner.h"
#include "ui/updates/update_icons.h"
#include "ui/updates/update_texts.h"

namespace ostrel {

namespace {

// Runs `refresh` now and whenever the settings or the updater change, while `tile` lives.
void follow(QWidget* tile, AppSettings& settings, DesktopUpdater& updater,
            const std::function<void()>& refresh) {
    // The tile is the context object of both connections, so Qt drops them when it is destroyed
    // and the raw tile pointer inside the closure is not used afterwards.
    QObject::connect(&settings, &AppSettings::changed, tile, refresh);
    QObject::connect(&updater, &DesktopUpdater::changed, tile, refresh);
    refresh();
}

QWidget* checkUpdatesTile(QWidget* context, AppSettings& settings, DesktopUpdater& updater) {
    auto* tile = new SwitchTile({}, {}, context);
    tile->setObjectName(QStringLiteral("checkUpdatesTile"));
    tile->setLeading(new UpdateIconLabel(UpdateIcon::update, 24, Tone::onSurfaceVariant, tile));
    // Uses clicked, not toggled: setChecked() in the refresh below emits toggled but not clicked,
    // so showing a value cannot write it back to the settings.
    QObject::connect(tile->control(), &QAbstractButton::clicked, tile, [&settings](bool on) {
        settings.update([on](SettingsValues& values) { values.checkUpdates = on; }).detach();
    });
    follow(tile, settings, updater, [tile, &settings, &updater] {
        const AppLocalizations& l10n = texts();
        tile->setTitle(l10n.updateCheckTitle());
        tile->setSubtitle(updater.enabled()        ? l10n.updateIdle()
                          : updater.storeManaged() ? l10n.updateStoreManaged()
                                                   : l10n.updateTestBuild());
        // With the updater disabled the switch shows off even when the stored checkUpdates is
        // true; the stored value is not changed.
        tile->control()->setChecked(updater.enabled() && settings.values().checkUpdates);
        tile->setEnabled(updater.enabled());
    });
    return tile;
}

QWidget* autoInstallTile(QWidget* context, AppSettings& settings, DesktopUpdater& updater) {
    auto* tile = new SwitchTile({}, {}, context);
    tile->setObjectName(QStringLiteral("autoInstallTile"));
    tile->setLeading(new UpdateIconLabel(UpdateIcon::update, 24, Tone::onSurfaceVariant, tile));
    QObject::connect(tile->control(), &QAbstractButton::clicked, tile, [&settings](bool on) {
        settings.update([on](SettingsValues& values) { values.autoInstallUpdates = on; }).detach();
    });
    follow(tile, settings, updater, [tile, &settings] {
        const AppLocalizations& l10n = texts();
        tile->setTitle(l10n.updateAutoInstallTitle());
        tile->setSubtitle(l10n.updateAutoInstallText());
        const SettingsValues& values = settings.values();
        // The stored choice stays as it is while checking is off; it only shows as off.
        tile->control()->setChecked(values.checkUpdates && values.autoInstallUpdates);
        tile->setEnabled(values.checkUpdates);
    });
    return tile;
}

QWidget* checkNowTile(QWidget* context, AppSettings& settings, DesktopUpdater& updater) {
    auto* tile = new ListTile(context);
    tile->setObjectName(QStringLiteral("checkNowTile"));
    tile->setLeading(new UpdateIconLabel(UpdateIcon::refresh, 24, Tone::onSurfaceVariant, tile));
    QPushButton* install = tonalButton({}, tile);
    install->setObjectName(QStringLiteral("updateInstall"));
    tile->setTrailing(install);
    QObject::connect(install, &QPushButton::clicked, tile,
                     [&updater] { updater.install(currentLanguageCode()).detach(); });
    QObject::connect(tile, &ListTile::clicked, tile, [&updater] {
        // Tested again at the click, since a check may have begun after the tile was last
        // refreshed.
        if (!updater.busy()) updater.check().detach();
    });
    follow(tile, settings, updater, [tile, install, &updater] {
        const AppLocalizations& l10n = texts();
        tile->setTitle(l10n.updateCheckNow());
        // Idle leaves the subtitle empty, because the check switch above already shows the idle
        // sentence while the updater is enabled.
        tile->setSubtitle(updater.status() == UpdateStatus::idle
                              ? QString()
                              : updateStatusText(l10n, updater));
        install->setText(l10n.updateDownloadInstall());
        // Once the status moves on from available, the next refresh hides the button and the
        // subtitle alone reports progress.
        install->setVisible(updater.status() == UpdateStatus::available);
        tile->setClickable(!updater.busy());
    });
    return tile;
}

}  // namespace

QList<QWidget*> updateSettingsTiles(QWidget* context, AppSettings& settings,
                                    DesktopUpdater& updater) {
    QList<QWidget*> tiles{checkUpdatesTile(context, settings, updater)};
    // The first tile is there in any case: with canAutoInstall() and enabled() both false it
    // stands alone, disabled, and its subtitle gives the reason.
    if (updater.canAutoInstall()) tiles << autoInstallTile(context, settings, updater);
    if (updater.enabled()) tiles << checkNowTile(context, settings, updater);
    return tiles;
}

}  // namespace ostrel
