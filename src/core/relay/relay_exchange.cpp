/*
 * Runs one HTTP request as a small state machine driven by the reply's signals and a timer. The
 * stage moves forward from connecting to waiting for the head, to reading the body, to done, and
 * the first outcome to reach done settles the promise. Success leaves through finished, and
 * failures such as a time limit or an oversized answer through settle; both then call close, which
 * stops the reply and schedules the object's deletion. The signals and the deletion need a running
 * event loop.
 */
#include "core/relay/relay_exchange.h"

#include <QNetworkReply>
#include <QObject>
#include <memory>

#include "core/diag/diag.h"
#include "core/relay/app_http.h"
#include "ostrel_core/link_crypto.h"
#include "ostrel_core/utf8.h"

namespace ostrel {

namespace {

// Owns the client and the reply of one request; deletes itself once the promise settles.
// The time limits run on the clock seam: until the connection is up, then until the
// answer's head, then until its end.
class Exchange final : public QObject {
public:
    Exchange(Clock& clock, RelayLimits limits, QString call, Promise<RelayResponse> promise)
        : clock_(clock), limits_(limits), call_(std::move(call)), promise_(std::move(promise)),
          client_(appHttpClient()) {}

    void start(const QNetworkRequest& request, const QByteArray& method, const QByteArray& body) {
        // Armed before the request goes out, so that name lookup and connecting count against the
        // limit.
        armTimer(limits_.connect);
        // GET and DELETE without a body use the overload that takes no data; POST and PUT pass
        // their data even when it is empty.
        reply_ = body.isEmpty() && method != "POST" && method != "PUT"
                     ? client_->sendCustomRequest(request, method)
                     : client_->sendCustomRequest(request, method, body);
        // Read as it comes, so that an oversized answer is noticed before it is all buffered.
        reply_->setReadBufferSize(64 * 1024);
        // Over https the end of the handshake marks the connection as up. Plain http has no
        // handshake, so requestSent does it there; when both arrive, connected ignores the second.
        connect(reply_, &QNetworkReply::encrypted, this, &Exchange::connected);
        connect(reply_, &QNetworkReply::requestSent, this, &Exchange::connected);
        connect(reply_, &QNetworkReply::metaDataChanged, this, &Exchange::headArrived);
        connect(reply_, &QNetworkReply::readyRead, this, &Exchange::readBody);
        connect(reply_, &QNetworkReply::finished, this, &Exchange::finished);
    }

private:
    enum class Stage { connecting, waitingForHead, readingBody, done };

    // With the default limits a request ends within 10 + 15 + 15 = 40 seconds. The callback holds
    // a bare this, so the timer has to be cancelled before the object goes, as settle and finished
    // do.
    void armTimer(Clock::Duration limit) {
        timer_ = clock_.startTimer(limit, [this] {
            Diag::write(QStringLiteral("relay %1: timeout").arg(call_));
            settle(std::make_exception_ptr(DeviceLinkError(DeviceLinkProblem::relay, "timeout")));
        });
    }

    void connected() {
        if (stage_ != Stage::connecting) return;
        stage_ = Stage::waitingForHead;
        armTimer(limits_.step);
    }

    void headArrived() {
        // The head's signal can come again, and readBody also calls this. Without the check a
        // repeat would restart the body's time limit.
        if (stage_ == Stage::done || stage_ == Stage::readingBody) return;
        stage_ = Stage::readingBody;
        armTimer(limits_.step);
        // Refuses by the announced length before reading. An answer without a length, or with a
        // false one, is still caught by the count in readBody.
        const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > limits_.maxBody) tooLarge();
    }

    void readBody() {
        if (stage_ == Stage::done) return;
        // Data may be seen before the head's signal, so the stage is caught up here. That can
        // already settle the request as too large, hence the second check for done.
        if (stage_ != Stage::readingBody) headArrived();
        if (stage_ == Stage::done) return;
        const QByteArray chunk = reply_->readAll();
        // Checked before appending, so body_ never exceeds the limit. With a limit of 1000 and 900
        // bytes held, a chunk of 100 is accepted and one of 101 is refused.
        if (body_.size() + chunk.size() > limits_.maxBody) return tooLarge();
        body_.append(chunk);
    }

    void tooLarge() {
        Diag::write(QStringLiteral("relay %1: answer over %2 bytes").arg(call_).arg(limits_.maxBody));
        settle(std::make_exception_ptr(
            DeviceLinkError(DeviceLinkProblem::relay, "answer too large")));
    }

    void finished() {
        if (stage_ == Stage::done) return;
        const QNetworkReply::NetworkError error = reply_->error();
        const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // Errors below 200 are the connection's (socket, TLS, proxy); errors of 300 and up
        // that are not about the answer's content are the protocol's. HTTP statuses are ours
        // to judge and come with their body.
        const bool transport = error != QNetworkReply::NoError &&
                               (error < QNetworkReply::ContentAccessDenied ||
                                (error >= QNetworkReply::ProtocolUnknownError &&
                                 error < QNetworkReply::InternalServerError) ||
                                !status.isValid());
        // A 404 comes as ContentNotFoundError, 203, and a 500 as InternalServerError, 401. Both
        // lie outside the two ranges and, having a status, go on as ordinary answers; an unknown
        // host, error 3, ends here.
        if (transport) {
            Diag::write(QStringLiteral("relay %1: network error %2").arg(call_).arg(int(error)));
            if (error == QNetworkReply::SslHandshakeFailedError)
                return settle(std::make_exception_ptr(TlsError(reply_->errorString())));
            // A time-out reported by the network layer gets the same text as one from our own
            // timer, so callers see one kind.
            if (error == QNetworkReply::TimeoutError)
                return settle(std::make_exception_ptr(
                    DeviceLinkError(DeviceLinkProblem::relay, "timeout")));
            return settle(std::make_exception_ptr(
                DeviceLinkError(DeviceLinkProblem::relay, reply_->errorString().toStdString())));
        }
        // Bytes may still wait in the reply's buffer when it finishes. They count towards the
        // limit too, so this read can settle the request.
        readBody();
        if (stage_ == Stage::done) return;
        std::string text = body_.toStdString();
        // Checked on the whole body, not per chunk, because a chunk may end in the middle of a
        // multi-byte character.
        if (!isValidUtf8(text)) {
            Diag::write(QStringLiteral("relay %1: answer is not UTF-8").arg(call_));
            return settle(std::make_exception_ptr(
                DeviceLinkError(DeviceLinkProblem::relay, "answer is not UTF-8")));
        }
        const int code = status.toInt();
        Diag::write(QStringLiteral("relay %1: %2, %3 bytes").arg(call_).arg(code).arg(body_.size()));
        // The stage and timer are dealt with before the promise resolves, so that nothing it sets
        // off finds the request still open.
        stage_ = Stage::done;
        timer_.cancel();
        promise_.resolve(RelayResponse{code, std::move(text)});
        close();
    }

    void settle(std::exception_ptr error) {
        if (stage_ == Stage::done) return;
        stage_ = Stage::done;
        timer_.cancel();
        promise_.reject(std::move(error));
        close();
    }

    void close() {
        if (reply_) {
            // abort makes the reply emit finished, so the signals are disconnected first to keep
            // it from calling back into this object.
            reply_->disconnect(this);
            reply_->abort();
        }
        // Deletion waits for the event loop because this often runs inside a signal of the reply,
        // which the client owned by this object would destroy with it.
        deleteLater();
    }

    // Held by reference: the clock must outlive the exchange.
    Clock& clock_;
    RelayLimits limits_;
    QString call_;
    Promise<RelayResponse> promise_;
    std::unique_ptr<QNetworkAccessManager> client_;
    QNetworkReply* reply_ = nullptr;  // owned by the client
    Stage stage_ = Stage::connecting;
    QByteArray body_;
    TimerHandle timer_;
};

}  // namespace

Task<RelayResponse> exchangeWithRelay(QNetworkRequest request, QByteArray method, QByteArray body,
                                      Clock& clock, RelayLimits limits, QString call) {
    Promise<RelayResponse> promise;
    // Taken before start, so that an outcome that comes at once still reaches the caller. After
    // that the exchange owns itself and no pointer to it is kept.
    auto task = promise.task();
    auto* exchange = new Exchange(clock, limits, std::move(call), promise);
    exchange->start(request, method, body);
    return task;
}

}  // namespace ostrel
