#pragma once

// The updater's HTTPS client. It trusts the system's certificate authorities plus any given
// here (a test's own CA) and never ignores a certificate error. Every wait is bounded on
// the clock: 20 s to get a TLS connection, 30 s for the response head, and 30 s without
// data while the body arrives.

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QUrl>
#include <functional>
#include <memory>

#include "core/async/clock.h"
#include "core/async/task.h"

class QNetworkAccessManager;

namespace ostrel {

class UpdateHttp {
public:
    static constexpr Clock::Duration kConnectLimit = std::chrono::seconds(20);
    static constexpr Clock::Duration kHeadLimit = std::chrono::seconds(30);
    static constexpr Clock::Duration kSilenceLimit = std::chrono::seconds(30);

    explicit UpdateHttp(Clock& clock, QList<QSslCertificate> extraAuthorities = {});
    ~UpdateHttp();
    UpdateHttp(const UpdateHttp&) = delete;
    UpdateHttp& operator=(const UpdateHttp&) = delete;

    // The body of a GET (status 200 only). Throws UpdateException(network, "HTTP " + status
    // | "too large" | the error's text) or a TimeoutError.
    Task<QByteArray> get(QUrl url, qint64 limit);

    // A GET whose body goes to `chunk` piece by piece as it arrives (status 200 only); an
    // exception from `chunk` stops the transfer and becomes the task's error. Errors as get().
    Task<void> stream(QUrl url, std::function<void(const QByteArray&)> chunk);

private:
    Clock& clock_;
    std::unique_ptr<QNetworkAccessManager> manager_;
    QList<QSslCertificate> extraAuthorities_;
};

}  // namespace ostrel
