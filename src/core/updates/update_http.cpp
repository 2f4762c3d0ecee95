/*
 * Streams an HTTPS GET into a callback and reports its end through a promise. stream() builds the
 * request and puts its state in a shared Transfer, which the reply's signal handlers keep alive;
 * the head is judged first, then pump() passes on the body. One watchdog is re-armed at each stage
 * with that stage's limit. Success, an HTTP or network error, a timeout and a throwing callback
 * all meet in end(), which settles the promise once. get() is a thin layer that collects the
 * pieces up to a size limit.
 */
#include "core/updates/update_http.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>

#include "core/errors/errors.h"
#include "core/updates/update_manifest.h"

namespace ostrel {

namespace {

// What the library may hold for us before we read it: the size checks act on what has
// arrived, so a large or endless body never piles up in memory.
constexpr qint64 kReadBuffer = 64 * 1024;
constexpr int kMaxRedirects = 5;

// One request, from sending to its end. Whichever way it ends first settles the promise
// and tears the reply down; the rest find it settled and do nothing.
struct Transfer {
    Clock& clock;
    QNetworkReply* reply = nullptr;
    Promise<void> promise;
    std::function<void(const QByteArray&)> chunk;
    TimerHandle watchdog;
    bool headSeen = false;

    explicit Transfer(Clock& c) : clock(c) {}

    void arm(Clock::Duration limit, const QString& what, const std::shared_ptr<Transfer>& self) {
        // The timer holds only a weak reference, so a pending timeout does not keep a finished
        // transfer alive; one that fires late finds nothing to lock.
        std::weak_ptr<Transfer> weak = self;
        watchdog = clock.startTimer(limit, [weak, what] {
            if (auto transfer = weak.lock()) transfer->end(std::make_exception_ptr(TimeoutError(what)));
        });
    }

    void end(std::exception_ptr error) {
        if (promise.isSettled()) return;
        watchdog.cancel();
        if (error)
            promise.reject(error);
        else
            promise.resolve();
        if (reply) {
            // The member is cleared before abort(), which can emit finished at once; a handler
            // that still runs sees a null reply and returns. deleteLater() is needed because end()
            // can be reached from one of this reply's own signals.
            QNetworkReply* gone = std::exchange(reply, nullptr);
            gone->disconnect();
            gone->abort();
            gone->deleteLater();
        }
    }

    int status() const {
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }

    // False when the head says this is not our body.
    bool checkHead(const std::shared_ptr<Transfer>& self) {
        if (headSeen) return true;
        const int code = status();
        if (code >= 300 && code < 400) return false;  // a redirect being followed
        // No status has arrived, for example when the connection failed; headSeen stays false so
        // that a later call looks again.
        if (code == 0) return false;
        headSeen = true;
        if (code != 200) {
            end(std::make_exception_ptr(
                UpdateException(UpdateError::network, QStringLiteral("HTTP %1").arg(code))));
            return false;
        }
        // From here the limit is on silence, and pump() restarts it with each piece: a download
        // may take hours as long as no gap reaches 30 seconds.
        arm(UpdateHttp::kSilenceLimit, QStringLiteral("update download"), self);
        return true;
    }

    void pump(const std::shared_ptr<Transfer>& self) {
        if (!reply || !checkHead(self)) return;
        while (reply && reply->bytesAvailable() > 0) {
            const QByteArray data = reply->read(kReadBuffer);
            if (data.isEmpty()) break;
            arm(UpdateHttp::kSilenceLimit, QStringLiteral("update download"), self);
            // An exception must not escape into Qt's signal delivery, so it becomes the transfer's
            // error.
            try {
                chunk(data);
            } catch (...) {
                end(std::current_exception());
                return;
            }
        }
    }

    void finished(const std::shared_ptr<Transfer>& self) {
        if (!reply) return;
        // The last bytes may still be buffered when finished comes, so they are delivered before
        // the outcome is judged. That delivery can itself end the transfer, hence the second null
        // test.
        pump(self);
        if (!reply) return;
        const int code = status();
        if (code != 0 && code != 200) {
            end(std::make_exception_ptr(
                UpdateException(UpdateError::network, QStringLiteral("HTTP %1").arg(code))));
        } else if (reply->error() != QNetworkReply::NoError) {
            end(std::make_exception_ptr(
                UpdateException(UpdateError::network, reply->errorString())));
        } else {
            end(nullptr);
        }
    }
};

}  // namespace

UpdateHttp::UpdateHttp(Clock& clock, QList<QSslCertificate> extraAuthorities)
    : clock_(clock),
      manager_(std::make_unique<QNetworkAccessManager>()),
      extraAuthorities_(std::move(extraAuthorities)) {
    // Redirects from https to plain http are refused here, because the scheme test in stream()
    // sees only the first address.
    manager_->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

UpdateHttp::~UpdateHttp() = default;

Task<void> UpdateHttp::stream(QUrl url, std::function<void(const QByteArray&)> chunk) {
    if (url.scheme() != QStringLiteral("https"))
        return Task<void>::fromError(std::make_exception_ptr(
            UpdateException(UpdateError::network, QStringLiteral("not https"))));
    QNetworkRequest request(url);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!extraAuthorities_.isEmpty()) tls.addCaCertificates(extraAuthorities_);
    request.setSslConfiguration(tls);
    request.setMaximumRedirectsAllowed(kMaxRedirects);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute,
                         QNetworkRequest::Manual);
    // The signature covers the bytes as served: no transparent decompression.
    request.setRawHeader("Accept-Encoding", "identity");

    auto transfer = std::make_shared<Transfer>(clock_);
    transfer->chunk = std::move(chunk);
    Task<void> result = transfer->promise.task();
    QNetworkReply* reply = manager_->get(request);
    transfer->reply = reply;
    reply->setReadBufferSize(kReadBuffer);
    transfer->arm(kConnectLimit, QStringLiteral("update connection"), transfer);
    // Certificate errors are never ignored: the reply fails with them.
    QObject::connect(reply, &QNetworkReply::encrypted, reply, [transfer] {
        if (!transfer->headSeen)
            transfer->arm(kHeadLimit, QStringLiteral("update response"), transfer);
    });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply,
                     [transfer] { transfer->checkHead(transfer); });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [transfer] { transfer->pump(transfer); });
    QObject::connect(reply, &QNetworkReply::finished, reply, [transfer] { transfer->finished(transfer); });
    return result;
}

Task<QByteArray> UpdateHttp::get(QUrl url, qint64 limit) {
    auto body = std::make_shared<QByteArray>();
    Task<void> streaming = stream(std::move(url), [body, limit](const QByteArray& data) {
        // The sum is tested before appending: with a limit of 100 and 90 bytes held, a piece of 20
        // throws and the body stays at 90. pump() catches the exception and the wait below
        // rethrows it.
        if (body->size() + data.size() > limit)
            throw UpdateException(UpdateError::network, QStringLiteral("too large"));
        body->append(data);
    });
    co_await streaming;
    co_return std::move(*body);
}

}  // namespace ostrel
