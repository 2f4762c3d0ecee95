/*
 * Assembles the updater from its HTTP client and system access, publishes it as the shared
 * instance, and copies the two automatic options into it at start and after each settings change.
 */
#include "ui/updates/updater_start.h"

#include <QDesktopServices>

#include "app/app_settings.h"
#include "core/updates/desktop_updater.h"
#include "core/updates/update_http.h"
#include "ui/terminal/terminal_tabs_screen.h"

namespace ostrel {

namespace {

void applySettings(DesktopUpdater& updater, const SettingsValues& values) {
    updater.setAutoInstall(values.autoInstallUpdates);
    updater.setAutoCheck(values.checkUpdates);
}

}  // namespace

RunningUpdater::RunningUpdater(AppSettings& settings)
    : http_(std::make_unique<UpdateHttp>(Clock::system())),
      system_(makeSystemUpdateSystem([](QUrl url) { QDesktopServices::openUrl(url); })),
      updater_(std::make_unique<DesktopUpdater>(UpdaterConfig::forThisProcess(), Clock::system(),
                                                *http_, *system_)) {
    DesktopUpdater::setInstance(updater_.get());
    updater_->setIsIdle([] { return TerminalTabsScreen::live() == nullptr; });
    applySettings(*updater_, settings.values());
    // The updater is the context object, so the connection ends with it and the captured pointer
    // cannot dangle.
    QObject::connect(&settings, &AppSettings::changed, updater_.get(),
                     [updater = updater_.get(), &settings] { applySettings(*updater, settings.values()); });
}

RunningUpdater::~RunningUpdater() {
    // Runs before the members are destroyed, so the shared pointer is cleared while the updater
    // still exists.
    DesktopUpdater::setInstance(nullptr);
}

}  // namespace ostrel
