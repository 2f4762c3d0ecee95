/*
 * Decides whether a relay address may be used and builds request addresses from it. usableRelayUrl
 * is the gate; the two endpoint functions do not check again, so they should be given what it
 * returned.
 */
#include "core/relay/relay_url.h"

#include <QHostAddress>

namespace ostrel {

namespace {

bool isLoopbackHost(const QString& host) {
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0) return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

}  // namespace

std::optional<QUrl> usableRelayUrl(const QString& baseUrl) {
    const QUrl url(baseUrl.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery() ||
        url.hasFragment())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme == QStringLiteral("https")) return url;
    if (scheme == QStringLiteral("http") && isLoopbackHost(url.host())) return url;
    return std::nullopt;
}

QUrl relayEndpoint(const QUrl& base, const QString& path) {
    QUrl url = base;
    // Trailing slashes go because path brings its own: "/relay//" with "/v1/a" gives
    // "/relay/v1/a", and "/" gives "/v1/a".
    QString basePath = url.path();
    while (basePath.endsWith(QLatin1Char('/'))) basePath.chop(1);
    url.setPath(basePath + path);
    return url;
}

QUrl relaySocketEndpoint(const QUrl& base, const QString& path) {
    QUrl url = relayEndpoint(base, path);
    url.setScheme(url.scheme().toLower() == QStringLiteral("https") ? QStringLiteral("wss")
                                                                     : QStringLiteral("ws"));
    return url;
}

}  // namespace ostrel
