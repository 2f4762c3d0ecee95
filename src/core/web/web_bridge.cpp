#include "core/web/web_bridge.h"

#include <QPointer>
#include <QTcpSocket>
#include <QWebSocket>
#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "core/diag/diag.h"
#include "core/relay/app_http.h"
#include "core/relay/relay_url.h"
#include "ostrel_core/bounded_json.h"

namespace ostrel {

namespace {

using namespace std::chrono_literals;

constexpr Clock::Duration kSocketLimit = 15s;  // opening a WebSocket
constexpr Clock::Duration kTcpLimit = 10s;     // connecting to a target
constexpr Clock::Duration kRetry = 3s;         // after the control socket ended
constexpr Clock::Duration kClosingLimit = 5s;  // a closing socket's peer may not answer

// The relay's open requests are a few dozen bytes.
constexpr quint64 kMaxControlMessage = 64 * 1024;
// One browser message on a stream: SSH packets are at most 256 KiB.
constexpr quint64 kMaxStreamMessage = 1024 * 1024;
// Bytes from a server that wait for the relay before the server is no longer read (the
// server then waits on TCP's own flow control).
constexpr qint64 kMaxRelayBacklog = 1024 * 1024;
constexpr qint64 kTcpReadBuffer = 256 * 1024;
constexpr qint64 kReadChunk = 64 * 1024;
// Bytes from the browser that a server has not taken. A WebSocket cannot be paused, so a
// stream whose server falls this far behind is dropped instead of growing without end.
constexpr qint64 kMaxServerBacklog = 8 * 1024 * 1024;
// Streams of one grant, open and opening: further open requests are ignored.
constexpr std::size_t kMaxStreams = 64;

// The box goes into the sockets' paths: an unpadded base64url id, nothing else.
bool usableBox(const QString& box) {
    if (box.isEmpty() || box.size() > 64) return false;
    return std::all_of(box.begin(), box.end(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
               c == u'-' || c == u'_';
    });
}

QString authMessage(const QString& auth) {
    const nlohmann::json message = {{"auth", auth.toStdString()}};
    return QString::fromStdString(message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// An integer of a relay message that fits in what we use it for, or nullopt.
std::optional<qint64> integerField(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) return std::nullopt;
        return static_cast<qint64>(value);
    }
    return it->get<qint64>();
}

void abortSocket(QTcpSocket* socket) {
    if (!socket) return;
    QObject::disconnect(socket, nullptr, nullptr, nullptr);
    socket->abort();
    socket->deleteLater();
}

void abortSocket(QWebSocket* socket) {
    if (!socket) return;
    QObject::disconnect(socket, nullptr, nullptr, nullptr);
    socket->abort();
    socket->deleteLater();
}

class BridgeStream;

}  // namespace

struct WebBridgeState {
    WebGrant grant;
    std::optional<QUrl> base;
    Clock* clock = nullptr;
    QPointer<WebBridge> owner;
    bool running = false;
    bool stopped = false;
    bool ended = false;

    // The control socket, connecting or connected.
    QWebSocket* control = nullptr;
    bool connected = false;
    // The control step run() waits for: the socket's end (its close code) or the pause
    // before the next attempt. stop() settles it at once.
    std::optional<Promise<int>> step;
    TimerHandle stepTimer;

    std::vector<BridgeStream*> streams;  // opening and open; each owns itself
    // Sockets of ended streams that close politely; stop() cuts them too.
    std::vector<QPointer<QObject>> closing;

    ~WebBridgeState() { stopAll(); }

    void changed() const {
        if (owner) Q_EMIT owner->changed();
    }
    void settleStep(int code) {
        stepTimer.cancel();
        if (step) step->resolve(code);
    }
    void dropControl() {
        abortSocket(std::exchange(control, nullptr));
        connected = false;
    }
    Task<int> controlSession(QUrl url);
    Task<int> pause(Clock::Duration span);
    void handleMessage(const QString& text);
    void openStream(qint64 id, const WebTarget& target);
    void forget(BridgeStream* stream);
    int openStreams() const;
    void keepClosing(QObject* socket);
    void stopAll();
};

namespace {

// One browser stream: a TCP connection to a granted target and the stream socket at the
// relay, bytes passed both ways. It deletes itself once it ends.
class BridgeStream : public QObject {
public:
    BridgeStream(WebBridgeState& state, QUrl url, WebTarget target)
        : state_(state), url_(std::move(url)), target_(std::move(target)) {}

    bool isOpen() const { return open_; }

    void start() {
        tcp_ = new QTcpSocket;
        tcp_->setReadBufferSize(kTcpReadBuffer);
        connect(tcp_, &QTcpSocket::connected, this, [this] { tcpConnected(); });
        connect(tcp_, &QTcpSocket::readyRead, this, [this] { pumpFromServer(); });
        connect(tcp_, &QTcpSocket::disconnected, this, [this] { serverEnded(); });
        connect(tcp_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
            if (error == QAbstractSocket::RemoteHostClosedError && open_) return;  // disconnected follows
            end(false);
        });
        limit_ = state_.clock->startTimer(kTcpLimit, [this] { end(false); });
        tcp_->connectToHost(target_.h, static_cast<quint16>(target_.p));
    }

    // Cuts both sockets at once, for stop(), which has already forgotten the stream.
    void cut() {
        done_ = true;
        limit_.cancel();
        abortSocket(std::exchange(tcp_, nullptr));
        abortSocket(std::exchange(ws_, nullptr));
        deleteLater();
    }

private:
    void tcpConnected() {
        limit_.cancel();
        ws_ = new QWebSocket;
        ws_->setSslConfiguration(appSecurityContext());
        ws_->setMaxAllowedIncomingMessageSize(kMaxStreamMessage);
        ws_->setMaxAllowedIncomingFrameSize(kMaxStreamMessage);
        connect(ws_, &QWebSocket::connected, this, [this] { socketConnected(); });
        connect(ws_, &QWebSocket::disconnected, this, [this] { end(true); });
        connect(ws_, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                [this](QAbstractSocket::SocketError) {
                    if (!open_) end(false);
                });
        connect(ws_, &QWebSocket::binaryMessageReceived, this,
                [this](const QByteArray& bytes) { toServer(bytes); });
        connect(ws_, &QWebSocket::textMessageReceived, this,
                [this](const QString& text) { toServer(text.toUtf8()); });
        connect(ws_, &QWebSocket::bytesWritten, this, [this](qint64) { pumpFromServer(); });
        limit_ = state_.clock->startTimer(kSocketLimit, [this] { end(false); });
        ws_->open(url_);
    }

    void socketConnected() {
        limit_.cancel();
        ws_->sendTextMessage(authMessage(state_.grant.auth));
        if (state_.stopped) return end(false);
        open_ = true;
        Diag::write(QStringLiteral("web bridge: stream open (%1 open)").arg(state_.openStreams()));
        state_.changed();
        pumpFromServer();
    }

    void pumpFromServer() {
        if (!open_ || !tcp_ || !ws_) return;
        while (tcp_->bytesAvailable() > 0 && ws_->bytesToWrite() < kMaxRelayBacklog)
            ws_->sendBinaryMessage(tcp_->read(kReadChunk));
        if (serverGone_ && tcp_->bytesAvailable() == 0) end(true);
    }

    void toServer(const QByteArray& bytes) {
        if (!open_ || !tcp_ || bytes.isEmpty()) return;
        tcp_->write(bytes);
        if (tcp_->bytesToWrite() > kMaxServerBacklog) {
            Diag::write(QStringLiteral("web bridge: server fell behind by %1 bytes; stream dropped")
                            .arg(tcp_->bytesToWrite()));
            end(false);
        }
    }

    void serverEnded() {
        if (!open_) return end(false);
        // What the server sent last still goes to the browser.
        serverGone_ = true;
        pumpFromServer();
    }

    // Ends the stream: politely (what was sent still arrives, each side sees a normal close)
    // or cut.
    void end(bool politely) {
        if (done_) return;
        done_ = true;
        limit_.cancel();
        const bool wasOpen = open_;
        state_.forget(this);
        QTcpSocket* tcp = std::exchange(tcp_, nullptr);
        QWebSocket* ws = std::exchange(ws_, nullptr);
        if (politely && wasOpen) {
            if (tcp) {
                disconnect(tcp, nullptr, this, nullptr);
                if (tcp->state() == QAbstractSocket::ConnectedState) {
                    state_.keepClosing(tcp);
                    tcp->disconnectFromHost();
                } else {
                    abortSocket(tcp);
                }
            }
            if (ws) {
                disconnect(ws, nullptr, this, nullptr);
                if (ws->state() == QAbstractSocket::ConnectedState) {
                    state_.keepClosing(ws);
                    ws->close();
                } else {
                    abortSocket(ws);
                }
            }
        } else {
            abortSocket(tcp);
            abortSocket(ws);
        }
        if (wasOpen) {
            Diag::write(QStringLiteral("web bridge: stream ended (%1 open)").arg(state_.openStreams()));
            state_.changed();
        }
        deleteLater();
    }

    WebBridgeState& state_;
    QUrl url_;
    WebTarget target_;
    QTcpSocket* tcp_ = nullptr;
    QWebSocket* ws_ = nullptr;
    TimerHandle limit_;
    bool open_ = false;
    bool serverGone_ = false;
    bool done_ = false;
};

}  // namespace

Task<int> WebBridgeState::controlSession(QUrl url) {
    Promise<int> done;
    step = done;
    control = new QWebSocket;
    QWebSocket* socket = control;
    socket->setSslConfiguration(appSecurityContext());
    socket->setMaxAllowedIncomingMessageSize(kMaxControlMessage);
    socket->setMaxAllowedIncomingFrameSize(kMaxControlMessage);
    QObject::connect(socket, &QWebSocket::connected, socket, [this, socket] {
        stepTimer.cancel();
        socket->sendTextMessage(authMessage(grant.auth));
        connected = true;
        Diag::write(QStringLiteral("web bridge: connected"));
        changed();
    });
    QObject::connect(socket, &QWebSocket::textMessageReceived, socket,
                     [this](const QString& text) { handleMessage(text); });
    QObject::connect(socket, &QWebSocket::disconnected, socket,
                     [this, socket] { settleStep(socket->closeCode()); });
    QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), socket,
                     [this](QAbstractSocket::SocketError) {
                         // A failed opening; a connected socket reports its end as disconnected.
                         if (!connected) settleStep(-1);
                     });
    stepTimer = clock->startTimer(kSocketLimit, [this] {
        if (!connected) settleStep(-1);
    });
    socket->open(url);
    return done.task();
}

Task<int> WebBridgeState::pause(Clock::Duration span) {
    Promise<int> done;
    step = done;
    stepTimer = clock->startTimer(span, [this] { settleStep(0); });
    return done.task();
}

void WebBridgeState::handleMessage(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    const auto message = tryParseBoundedJson(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    if (!message || !message->is_object()) {
        // Not the relay we speak with: start over as after a network error.
        Diag::write(QStringLiteral("web bridge: unreadable control message"));
        settleStep(-1);
        return;
    }
    const auto id = integerField(*message, "open");
    const auto index = integerField(*message, "t");
    // Only the grant's own targets, by index: the relay never names a place.
    if (!id || *id < 0 || !index || *index < 0 ||
        *index >= static_cast<qint64>(grant.targets.size()))
        return;
    if (streams.size() >= kMaxStreams) {
        Diag::write(QStringLiteral("web bridge: %1 streams; open request ignored").arg(streams.size()));
        return;
    }
    openStream(*id, grant.targets[static_cast<std::size_t>(*index)]);
}

void WebBridgeState::openStream(qint64 id, const WebTarget& target) {
    if (target.h.isEmpty() || target.p < 1 || target.p > 65535 || !base) return;
    const QUrl url = relaySocketEndpoint(
        *base, QStringLiteral("/v1/web/%1/phone/%2").arg(grant.box).arg(id));
    auto* stream = new BridgeStream(*this, url, target);
    streams.push_back(stream);
    stream->start();
}

void WebBridgeState::forget(BridgeStream* stream) {
    streams.erase(std::remove(streams.begin(), streams.end(), stream), streams.end());
}

int WebBridgeState::openStreams() const {
    return static_cast<int>(std::count_if(streams.begin(), streams.end(),
                                          [](const BridgeStream* s) { return s->isOpen(); }));
}

void WebBridgeState::keepClosing(QObject* socket) {
    std::erase_if(closing, [](const QPointer<QObject>& s) { return s.isNull(); });
    closing.emplace_back(socket);
    if (auto* ws = qobject_cast<QWebSocket*>(socket))
        QObject::connect(ws, &QWebSocket::disconnected, ws, &QObject::deleteLater);
    if (auto* tcp = qobject_cast<QTcpSocket*>(socket))
        QObject::connect(tcp, &QTcpSocket::disconnected, tcp, &QObject::deleteLater);
    // A peer that never answers the close is cut.
    auto timer = std::make_shared<TimerHandle>();
    QPointer<QObject> guard(socket);
    *timer = clock->startTimer(kClosingLimit, [guard, timer] {
        if (auto* ws = qobject_cast<QWebSocket*>(guard.data())) abortSocket(ws);
        if (auto* tcp = qobject_cast<QTcpSocket*>(guard.data())) abortSocket(tcp);
    });
    QObject::connect(socket, &QObject::destroyed, [timer] { timer->cancel(); });
}

void WebBridgeState::stopAll() {
    stopped = true;
    dropControl();
    settleStep(-1);
    const std::vector<BridgeStream*> all = std::exchange(streams, {});
    for (BridgeStream* stream : all) stream->cut();
    for (const QPointer<QObject>& socket : std::exchange(closing, {})) {
        if (auto* ws = qobject_cast<QWebSocket*>(socket.data())) abortSocket(ws);
        if (auto* tcp = qobject_cast<QTcpSocket*>(socket.data())) abortSocket(tcp);
    }
}

WebBridge::WebBridge(WebGrant grant, QString relayUrl, Clock& clock, QObject* parent)
    : QObject(parent), state_(std::make_shared<WebBridgeState>()) {
    state_->grant = std::move(grant);
    state_->base = usableRelayUrl(relayUrl);
    state_->clock = &clock;
    state_->owner = this;
}

WebBridge::~WebBridge() {
    state_->owner = nullptr;
    stop();
}

Task<void> WebBridge::run() {
    const std::shared_ptr<WebBridgeState> state = state_;
    if (state->running) co_return;
    state->running = true;
    if (!state->base || !usableBox(state->grant.box)) {
        Diag::write(QStringLiteral("web bridge: no usable relay address or grant"));
        state->running = false;
        co_return;
    }
    const QUrl url =
        relaySocketEndpoint(*state->base, QStringLiteral("/v1/web/%1/phone").arg(state->grant.box));
    const auto until = std::chrono::system_clock::time_point(std::chrono::seconds(state->grant.until));
    while (!state->stopped && state->clock->wallNow() < until) {
        Task<int> session = state->controlSession(url);
        const int code = co_await session;
        state->step.reset();
        if (code == 4403 || code == 4404) {
            Diag::write(QStringLiteral("web bridge: the relay ended the grant (%1)").arg(code));
            state->stopped = true;
            state->ended = true;
        }
        const bool was = state->control != nullptr;
        state->dropControl();
        if (was) state->changed();
        if (state->stopped) break;
        Task<int> wait = state->pause(kRetry);
        co_await wait;
        state->step.reset();
    }
    state->running = false;
}

void WebBridge::stop() {
    state_->stopAll();
}

bool WebBridge::connected() const {
    return state_->connected;
}

int WebBridge::streams() const {
    return state_->openStreams();
}

bool WebBridge::ended() const {
    return state_->ended;
}

}  // namespace ostrel
