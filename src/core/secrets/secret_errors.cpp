/*
 * Builds the message and the localized text of errors about stored secrets.
 */
#include "core/secrets/secret_store.h"
#include "l10n/app_localizations.h"

namespace ostrel {

// The base class is built before copy_, so the message reads `copy` while it is still whole; only
// then is it moved.
SecretsFileDamaged::SecretsFileDamaged(const QString& reason, QString copy)
    : OstrelError(QStringLiteral("secrets.json could not be read (%1), %2")
                      .arg(reason, copy.isEmpty()
                                       ? QStringLiteral("and no copy could be made")
                                       : QStringLiteral("copy kept as ") + copy)),
      copy_(std::move(copy)) {}

QString SecretsFileDamaged::text(const AppLocalizations& l10n) const {
    return l10n.secretsFileDamaged(copy_);
}

QString KeyringUnavailable::text(const AppLocalizations& l10n) const {
    return l10n.keyringUnavailable();
}

}  // namespace ostrel
