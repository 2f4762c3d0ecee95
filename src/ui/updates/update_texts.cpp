/*
 * Maps the updater's current status, and an error if there is one, to a localized line for the
 * user. The status function passes a failure on to the error function, and neither keeps any
 * state, so callers ask again after each change.
 */
#include "ui/updates/update_texts.h"

#include <cmath>

#include "l10n/app_localizations.h"

namespace ostrel {

QString updateStatusText(const AppLocalizations& l10n, const DesktopUpdater& updater) {
    switch (updater.status()) {
        case UpdateStatus::idle: return l10n.updateIdle();
        case UpdateStatus::checking: return l10n.updateChecking();
        case UpdateStatus::upToDate: return l10n.updateUpToDate();
        case UpdateStatus::available:
            return l10n.updateAvailable(updater.manifest() ? updater.manifest()->label() : QString());
        case UpdateStatus::downloading:
            // Progress is treated as a fraction and rounded to a whole percent: 0.426 becomes 42.6
            // and is shown as 43.
            return l10n.updateDownloading(int(std::lround(updater.progress() * 100)));
        case UpdateStatus::installing: return l10n.updateInstalling();
        case UpdateStatus::opened: return l10n.updateOpened();
        case UpdateStatus::failed: return updateErrorText(l10n, updater.error());
    }
    return {};
}

QString updateErrorText(const AppLocalizations& l10n, std::optional<UpdateError> error) {
    // A failed status without a stored error falls back to the network text, so the line is not
    // left blank.
    if (!error) return l10n.updateErrorNetwork();
    switch (*error) {
        case UpdateError::signature: return l10n.updateErrorSignature();
        case UpdateError::checksum: return l10n.updateErrorChecksum();
        case UpdateError::install: return l10n.updateErrorInstall();
        case UpdateError::network: return l10n.updateErrorNetwork();
    }
    return l10n.updateErrorNetwork();
}

}  // namespace ostrel
