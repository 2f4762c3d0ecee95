/*
 * Prepares application states for tests, waiting for both the load and the settings update to
 * finish before handing the state back.
 */
#include "support/app_support.h"

#include <QFileInfo>

namespace ostrel::test {

AppStateOptions stateOptions(const TempDir& dir) {
    const QString secrets = dir.file(QStringLiteral("secrets.json"));
    if (!QFileInfo::exists(secrets)) writeFile(secrets, "{}");
    AppStateOptions options;
    options.dataDir = dir.path();
    return options;
}

std::unique_ptr<AppState> loadState(AppStateOptions options) {
    auto state = waitFor(AppState::load(std::move(options)));
    // Comes after the load, so these three values replace whatever the state loaded with, also on
    // a reused folder.
    waitFor(state->settings().update([](SettingsValues& v) {
        v.language = QStringLiteral("en");
        v.themeMode = ThemeMode::light;
        v.diagAsked = true;
    }));
    return state;
}

std::unique_ptr<AppState> loadState(const TempDir& dir) {
    return loadState(stateOptions(dir));
}

}  // namespace ostrel::test
