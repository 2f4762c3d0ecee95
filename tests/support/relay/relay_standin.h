#pragma once

// The relay service for tests: HTTPS (and WSS once the bridge is here) on one loopback
// port, with a certificate authority made at start that only the test trusts. It keeps the
// mailboxes and browser grants as the real relay does: only hashes of credentials, compared
// in constant time; one envelope per mailbox; expiry on the clock it is given. Knobs make
// it answer wrongly, slowly or at length, and every request it receives is recorded.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QSslCertificate>
#include <QString>
#include <QUrl>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async/clock.h"

class QSslServer;
class QSslSocket;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace ostrel::test {

// A request as it arrived: method, path (with query), headers in order, body.
struct RelayRequest {
    QByteArray method;
    QByteArray path;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QString peer;  // the sender's address

    // The value of the first header named `name` (case-insensitive), or nullopt.
    std::optional<QByteArray> header(const QByteArray& name) const;
    // The whole request as text, for searching it for secrets.
    QByteArray headText() const;
};

// How the stand-in misbehaves on one kind of call.
struct RelayFault {
    enum class Kind {
        status,             // answers `status` with `body`, whatever the request
        silent,             // takes the request and never answers
        stallBody,          // sends the head and part of a longer body, then nothing
        oversizedDeclared,  // 200 with a Content-Length of `size` and that many bytes
        oversizedChunked,   // 200 with a chunked body of `size` bytes and no length
    };
    Kind kind = Kind::status;
    int status = 500;
    QByteArray body;
    qint64 size = 0;
};

class RelayStandIn : public QObject {
    Q_OBJECT

public:
    // Calls, as faults name them.
    static constexpr const char* kCreate = "create";
    static constexpr const char* kOffer = "offer";
    static constexpr const char* kPut = "put";
    static constexpr const char* kPoll = "poll";
    static constexpr const char* kCancel = "cancel";
    static constexpr const char* kWebPut = "webPut";
    static constexpr const char* kWebGet = "webGet";
    static constexpr const char* kWebDelete = "webDelete";
    static constexpr const char* kWebConfirm = "webConfirm";
    static constexpr const char* kCallerAddress = "callerAddress";

    explicit RelayStandIn(Clock& clock = Clock::system(), QObject* parent = nullptr);
    ~RelayStandIn() override;

    // Listens on 127.0.0.1 on a free port.
    void start();
    quint16 port() const;
    // "https://127.0.0.1:<port>/ostrel-relay"
    QString baseUrl() const;
    // The authority that signed the server certificate.
    const QSslCertificate& caCertificate() const;

    // How long a mailbox or a grant lives.
    void setLifetime(Clock::Duration lifetime) { lifetime_ = lifetime; }
    // Makes every later call of that kind misbehave; clearFaults() ends it.
    void setFault(const QString& call, RelayFault fault) { faults_[call] = std::move(fault); }
    void clearFaults() { faults_.clear(); }

    // The bridge, with the test as the browser. A phone (this app) holds one control socket
    // per grant and one socket per stream, each opened with {"auth"} first.
    bool phoneConnected(const QString& box) const;
    // Announces a browser stream to target `target` on the grant's control socket; gives the
    // stream id, or an empty text when no phone is connected.
    QString openBrowserStream(const QString& box, int target);
    bool streamAttached(const QString& stream) const;
    // Bytes from the browser to the phone, and what the phone sent so far.
    void browserSend(const QString& stream, const QByteArray& bytes);
    QByteArray browserReceived(const QString& stream) const;
    // Ends a grant as expiry does: its sockets close with 4404.
    void endGrant(const QString& box);
    // Text from the browser, sent as a text frame.
    void browserSendText(const QString& stream, const QString& text);
    // The browser ends a stream: the phone's stream socket is closed normally.
    void closeBrowserStream(const QString& stream);
    // Closes the grant's control socket with `code` (the grant stays).
    void closePhone(const QString& box, int code);
    // Any text on the grant's control socket, as a relay gone wrong would send.
    void phoneSend(const QString& box, const QString& text);
    // How many control sockets of the grant were authorised so far.
    int phoneLogins(const QString& box) const;

    // As the real relay: a relay grant is taken only when, for every target, a server vouched
    // for the browser from the target's address with the code whose hash the target carries.
    // Off unless a test turns it on (an agent stand-in does not vouch).
    void setRequireConfirmations(bool require) { requireConfirmations_ = require; }

Q_SIGNALS:
    // Bytes the phone sent on a stream, as they arrive.
    void browserBytes(const QString& stream, const QByteArray& bytes);
    // The phone's socket of a stream closed.
    void phoneStreamClosed(const QString& stream);

public:
    // Every request, WebSocket upgrades included.
    const std::vector<RelayRequest>& requests() const { return requests_; }
    // The body of the grant the relay holds for `box` now, or nullopt.
    std::optional<std::string> grantBody(const QString& box) const;
    // Mailboxes that exist now (expired ones count until touched).
    int boxCount() const { return static_cast<int>(boxes_.size()); }

private:
    struct Box {
        std::string authHash;
        std::string readHash;
        std::string offer;
        std::optional<std::string> envelope;
        Clock::TimePoint expires;
    };
    struct Grant {
        std::string authHash;
        std::string body;
        Clock::TimePoint expires;
    };
    struct Stream {
        QString box;
        QWebSocket* phone = nullptr;
        QByteArray received;
    };
    struct Answer {
        int status = 0;
        QByteArray body;
    };
    void accept();
    void handle(QSslSocket* socket, RelayRequest request);
    Answer route(const RelayRequest& request, QString& call);
    Answer createBox(const RelayRequest& request);
    Answer fetchOffer(const std::string& box, const RelayRequest& request);
    Answer putEnvelope(const std::string& box, const RelayRequest& request);
    Answer pollBox(const std::string& box, const RelayRequest& request);
    Answer deleteBox(const std::string& box, const RelayRequest& request);
    Answer putGrant(const std::string& box, const RelayRequest& request);
    Answer getGrant(const std::string& box, const RelayRequest& request);
    Answer deleteGrant(const std::string& box, const RelayRequest& request);
    Answer confirmBrowser(const std::string& box, const RelayRequest& request);
    // 422 when a relay grant names a target no server vouched for; nullopt to go on.
    std::optional<Answer> unconfirmedTarget(const std::string& box, const RelayRequest& request);
    Box* liveBox(const std::string& box);
    Grant* liveGrant(const std::string& box);
    void answer(QSslSocket* socket, const Answer& answer);
    void misbehave(QSslSocket* socket, const RelayFault& fault);
    void acceptSocket();
    void socketAuthorised(QWebSocket* socket, const QString& box, const QString& stream);

    Clock& clock_;
    Clock::Duration lifetime_ = std::chrono::minutes(10);
    std::unique_ptr<QSslServer> server_;
    std::unique_ptr<QWebSocketServer> sockets_;
    std::map<QString, QWebSocket*> phones_;  // control sockets by grant
    std::map<QString, Stream> streams_;
    std::map<QString, int> phoneLogins_;
    int nextStream_ = 1;
    QSslCertificate ca_;
    std::map<std::string, Box> boxes_;
    std::map<std::string, Grant> grants_;
    QMap<QString, RelayFault> faults_;
    std::vector<RelayRequest> requests_;
    struct Confirmation {
        std::string codeHash;
        QString peer;
    };
    std::map<std::string, std::vector<Confirmation>> confirmations_;  // by grant box
    bool requireConfirmations_ = false;
};

}  // namespace ostrel::test
