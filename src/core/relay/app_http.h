#pragma once

// The one HTTP client of the app (relay, browser access, updates) and its trust: the
// platform's root certificates plus one root compiled in. Certificates are checked the
// ordinary way; no error is ever ignored and no key is pinned.

#include <QNetworkAccessManager>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <memory>

#include "core/errors/errors.h"

namespace ostrel {

// The TLS handshake with a server failed (an untrusted or wrong certificate, no common
// protocol). Not a relay failure: the user sees it with the general error text.
class TlsError : public OstrelError {
public:
    using OstrelError::OstrelError;
    QString text(const AppLocalizations& l10n) const override;
};

// The trust configuration, built on first use and then shared read-only.
QSslConfiguration appSecurityContext();

// A new client whose every request uses appSecurityContext() and follows no redirect (a
// redirect would carry the authorising header elsewhere). Callers set their own time-outs.
std::unique_ptr<QNetworkAccessManager> appHttpClient();

// Test seam: one more trusted root (a relay stand-in's own CA). Never used by the app.
void addTestTrustRoot(const QSslCertificate& root);

}  // namespace ostrel
