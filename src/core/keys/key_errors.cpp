#include "core/keys/key_errors.h"

#include "l10n/app_localizations.h"

namespace ostrel {

KeyFormatError::KeyFormatError(QString detail)
    : OstrelError(englishTexts().keyUnsupported(detail)), detail_(std::move(detail)) {}

QString KeyFormatError::text(const AppLocalizations& l10n) const {
    return l10n.keyUnsupported(detail_);
}

KeyPassphraseRequired::KeyPassphraseRequired()
    : OstrelError(englishTexts().keyPassphraseRequired()) {}

QString KeyPassphraseRequired::text(const AppLocalizations& l10n) const {
    return l10n.keyPassphraseRequired();
}

KeyWrongPassphrase::KeyWrongPassphrase() : OstrelError(englishTexts().keyWrongPassphrase()) {}

QString KeyWrongPassphrase::text(const AppLocalizations& l10n) const {
    return l10n.keyWrongPassphrase();
}

}  // namespace ostrel
