#pragma once

// What the user reads about the updater: one status line per state, one line per failure.

#include <QString>
#include <optional>

#include "core/updates/desktop_updater.h"

namespace ostrel {

class AppLocalizations;

QString updateStatusText(const AppLocalizations& l10n, const DesktopUpdater& updater);
QString updateErrorText(const AppLocalizations& l10n, std::optional<UpdateError> error);

}  // namespace ostrel
