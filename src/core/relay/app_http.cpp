/*
 * Provides network clients that share one TLS configuration: the system's root certificates plus
 * an embedded one, with the peer's certificate required to verify. The configuration is built on
 * first use and cached for the process, with a mutex around each access. Clients fetch it anew for
 * every request, so a root added later also reaches clients that already exist.
 */
#include "core/relay/app_http.h"

#include <QNetworkRequest>
#include <mutex>

#include "l10n/app_localizations.h"

namespace ostrel {

namespace {

// ISRG Root X2 (Internet Security Research Group; ECDSA P-384; valid 2020-09-04 to
// 2040-09-17), for systems whose trust store predates it.
constexpr char kIsrgRootX2[] = R"(-----BEGIN CERTIFICATE-----
MIICGzCCAaGgAwIBAgIQQdKd0XLq7qeAwSxs6S+HUjAKBggqhkjOPQQDAzBPMQsw
CQYDVQQGEwJVUzEpMCcGA1UEChMgSW50ZXJuZXQgU2VjdXJpdHkgUmVzZWFyY2gg
R3JvdXAxFTATBgNVBAMTDElTUkcgUm9vdCBYMjAeFw0yMDA5MDQwMDAwMDBaFw00
MDA5MTcxNjAwMDBaME8xCzAJBgNVBAYTAlVTMSkwJwYDVQQKEyBJbnRlcm5ldCBT
ZWN1cml0eSBSZXNlYXJjaCBHcm91cDEVMBMGA1UEAxMMSVNSRyBSb290IFgyMHYw
EAYHKoZIzj0CAQYFK4EEACIDYgAEzZvVn4CDCuwJSvMWSj5cz3es3mcFDR0HttwW
+1qLFNvicWDEukWVEYmO6gbf9yoWHKS5xcUy4APgHoIYOIvXRdgKam7mAHf7AlF9
ItgKbppbd9/w+kHsOdx1ymgHDB/qo0IwQDAOBgNVHQ8BAf8EBAMCAQYwDwYDVR0T
AQH/BAUwAwEB/zAdBgNVHQ4EFgQUfEKWrt5LSDv6kviejM9ti6lyN5UwCgYIKoZI
zj0EAwMDaAAwZQIwe3lORlCEwkSHRhtFcP9Ymd70/aTSVaYgLXTWNLxBo1BfASdW
tL4ndQavEi51mI38AjEAi/V3bNTIZargCyzuFJ0nN6T5U6VR5CmD1/iQMVtCnwr1
/q4AaOeMSQ+2b1tbFfLn
-----END CERTIFICATE-----
)";

// Created on first call, so it is ready even if another static object's constructor asks for it.
std::mutex& contextMutex() {
    static std::mutex mutex;
    return mutex;
}

// Must be used only while contextMutex is held; it stays empty until the first caller builds the
// configuration.
std::optional<QSslConfiguration>& cachedContext() {
    static std::optional<QSslConfiguration> context;
    return context;
}

void addRoot(QList<QSslCertificate>& roots, const QSslCertificate& root) {
    // A root the platform already knows is not added twice.
    if (!root.isNull() && !roots.contains(root)) roots.append(root);
}

QSslConfiguration buildContext() {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    // setCaCertificates replaces the whole list, so the system's roots are read first and the
    // extra one is added to them.
    QList<QSslCertificate> roots = QSslConfiguration::systemCaCertificates();
    for (const QSslCertificate& root : QSslCertificate::fromData(QByteArray(kIsrgRootX2)))
        addRoot(roots, root);
    config.setCaCertificates(roots);
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return config;
}

// Every request of the client carries the app's trust and refuses redirects.
class AppHttpClient final : public QNetworkAccessManager {
protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& original,
                                 QIODevice* outgoingData) override {
        // The caller's request is const, so a copy is changed. These settings are applied last and
        // override what the caller set for the same attributes.
        QNetworkRequest request(original);
        request.setSslConfiguration(appSecurityContext());
        // A redirect comes back to the caller as an ordinary 3xx answer and is not followed.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::ManualRedirectPolicy);
        // Answers are neither read from a cache nor written to one.
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                             QNetworkRequest::AlwaysNetwork);
        request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        return QNetworkAccessManager::createRequest(op, request, outgoingData);
    }
};

}  // namespace

QString TlsError::text(const AppLocalizations& l10n) const {
    return l10n.errTlsFailed();
}

QSslConfiguration appSecurityContext() {
    std::lock_guard lock(contextMutex());
    auto& context = cachedContext();
    if (!context) context = buildContext();
    // Returns a copy, so a caller can change it without touching the cached one, and the lock is
    // needed only for the copying.
    return *context;
}

std::unique_ptr<QNetworkAccessManager> appHttpClient() {
    auto client = std::make_unique<AppHttpClient>();
    return client;
}

void addTestTrustRoot(const QSslCertificate& root) {
    std::lock_guard lock(contextMutex());
    // The configuration is built here directly: calling appSecurityContext would lock the same
    // non-recursive mutex again and hang.
    auto& context = cachedContext();
    if (!context) context = buildContext();
    QList<QSslCertificate> roots = context->caCertificates();
    addRoot(roots, root);
    // caCertificates gave a copy of the list, so the change counts only once it is set back.
    // Requests made before this keep the roots they started with.
    context->setCaCertificates(roots);
}

}  // namespace ostrel
