#pragma once

// Errors of the key file readers, shown by the import screens.

#include "core/errors/errors.h"

namespace ostrel {

class KeyFormatError : public OstrelError {
public:
    explicit KeyFormatError(QString detail);
    const QString& detail() const { return detail_; }
    QString text(const AppLocalizations& l10n) const override;

private:
    QString detail_;
};

class KeyPassphraseRequired : public OstrelError {
public:
    KeyPassphraseRequired();
    QString text(const AppLocalizations& l10n) const override;
};

class KeyWrongPassphrase : public OstrelError {
public:
    KeyWrongPassphrase();
    QString text(const AppLocalizations& l10n) const override;
};

}  // namespace ostrel
