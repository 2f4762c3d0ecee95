/*
 * Plays a relay over TLS on the loopback address, with its state in memory. accept() gathers a
 * request: a plain one goes through handle() and route() to a box or grant method and leaves by
 * answer() or, when a fault is set for that call, by misbehave(). A WebSocket upgrade moves to the
 * QWebSocketServer instead and reaches socketAuthorised() once its first message proves the
 * grant's credential. Request handlers look boxes and grants up through liveBox() and liveGrant(),
 * which drop expired ones. start() has to run before port() and baseUrl(), which read the server
 * it makes.
 */
#include "support/relay/relay_standin.h"

#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QWebSocket>
#include <QWebSocketServer>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "ostrel_core/bounded_json.h"
#include "ostrel_core/bytes.h"
#include "ostrel_core/link_crypto.h"
#include "ostrel_core/relay_contract.h"
#include "support/relay/test_certificates.h"

namespace ostrel::test {

namespace {

constexpr qsizetype kMaxHead = 16 * 1024;
// A larger declared length is refused with 413 from the head alone, before the body has arrived.
constexpr qsizetype kMaxBody = 2 * 1024 * 1024;
constexpr std::string_view kBase = "/ostrel-relay";

// A status without a case, such as the 429 and 431 used below, goes out with the phrase "Status";
// in HTTP the number alone carries the meaning.
QByteArray reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 201: return "Created";
        case 204: return "No Content";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 409: return "Conflict";
        case 413: return "Payload Too Large";
        case 422: return "Unprocessable Entity";
        default: return "Status";
    }
}

// base64url of SHA-256 of a credential, as the relay keeps it.
std::string hashOf(std::string_view credential) {
    return b64url(sha256Bytes(asBytes(credential)));
}

// A presented credential against a kept hash, in time that does not depend on where they
// first differ.
bool matches(std::string_view presented, const std::string& keptHash) {
    const std::string hash = hashOf(presented);
    // A kept hash of another length ends the comparison at once, so constantTimeEqual() gets only
    // equal lengths.
    return hash.size() == keptHash.size() && constantTimeEqual(asBytes(hash), asBytes(keptHash));
}

// The token of "Authorization: Box <token>", or empty.
std::string boxToken(const RelayRequest& request) {
    const auto value = request.header("Authorization");
    // The scheme is matched with its case and its one space, 4 characters in all. A missing token
    // becomes an empty string, which callers then hash and compare like any other.
    if (!value || !value->startsWith("Box ")) return {};
    return value->mid(4).toStdString();
}

std::optional<nlohmann::json> jsonBody(const RelayRequest& request) {
    auto json = tryParseBoundedJson(std::string_view(request.body.constData(),
                                                     static_cast<std::size_t>(request.body.size())));
    // Valid JSON that is not an object, such as a list, is refused just as text that does not
    // parse, so callers may look up keys right away.
    if (!json || !json->is_object()) return std::nullopt;
    return json;
}

std::optional<std::string> textField(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    // A missing key and a value of another type give the same nullopt, which lets callers answer
    // both with a single check.
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

QByteArray jsonText(const char* key, const std::string& value) {
    nlohmann::json object = nlohmann::json::object();
    object[key] = value;
    return QByteArray::fromStdString(object.dump());
}

bool isBoxId(const std::string& id) {
    // 22 characters are 16 bytes in base64url without padding: 128 bits at 6 to a character make
    // 21.3, rounded up.
    return id.size() == 22 && unb64url(id).has_value();
}

}  // namespace

std::optional<QByteArray> RelayRequest::header(const QByteArray& name) const {
    // Header names are compared without regard to case, and the first of several with the same
    // name wins.
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    return std::nullopt;
}

// Joins the parts with plain newlines for reading, not as they came over the wire; the HTTP
// version and the body are left out.
QByteArray RelayRequest::headText() const {
    QByteArray text = method + ' ' + path + '\n';
    for (const auto& [key, value] : headers) text += key + ": " + value + '\n';
    return text;
}

RelayStandIn::RelayStandIn(Clock& clock, QObject* parent) : QObject(parent), clock_(clock) {}

RelayStandIn::~RelayStandIn() {
    // The sockets go first: their destruction reports to the maps below.
    const QObjectList sockets = children();
    // Walks a copy of the list, since each delete takes its socket out of children().
    for (QObject* socket : sockets) delete socket;
}

void RelayStandIn::start() {
    const TestCertificates certs = makeTestCertificates();
    ca_ = certs.ca;
    server_ = std::make_unique<QSslServer>();
    server_->setSslConfiguration(serverConfiguration(certs));
    connect(server_.get(), &QTcpServer::pendingConnectionAvailable, this, &RelayStandIn::accept);
    // This server never listens. accept() hands it sockets whose TLS the QSslServer already
    // handles, hence the non-secure mode.
    sockets_ = std::make_unique<QWebSocketServer>(QStringLiteral("relay stand-in"),
                                                  QWebSocketServer::NonSecureMode);
    connect(sockets_.get(), &QWebSocketServer::newConnection, this, &RelayStandIn::acceptSocket);
    // Port 0 lets the system pick a free port, which port() reads back.
    if (!server_->listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("relay stand-in: cannot listen");
}

quint16 RelayStandIn::port() const {
    return server_->serverPort();
}

QString RelayStandIn::baseUrl() const {
    return QStringLiteral("https://127.0.0.1:%1%2")
        .arg(port())
        .arg(QLatin1String(kBase.data(), static_cast<qsizetype>(kBase.size())));
}

const QSslCertificate& RelayStandIn::caCertificate() const {
    return ca_;
}

void RelayStandIn::accept() {
    while (QTcpSocket* tcp = server_->nextPendingConnection()) {
        // A QSslServer queues QSslSocket objects, which is what this cast relies on.
        auto* socket = static_cast<QSslSocket*>(tcp);
        // Made a child of this object, so that the destructor finds and deletes it.
        socket->setParent(this);
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QSslSocket::readyRead, this, [this, socket] {
            // Peeked, not read: a WebSocket upgrade is handed over with its request unread.
            const QByteArray data = socket->peek(socket->bytesAvailable());
            // The handler runs again with each arrival and parses from the start, because nothing
            // is taken out of the buffer until head and body are both there.
            const qsizetype headEnd = data.indexOf("\r\n\r\n");
            if (headEnd < 0) {
                if (data.size() > kMaxHead) answer(socket, {431, {}});
                return;
            }
            RelayRequest request;
            // Split at the newline alone; the trimming of each part then takes off the carriage
            // return.
            const QList<QByteArray> lines = data.left(headEnd).split('\n');
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            request.method = first.value(0);
            request.path = first.value(1);
            request.peer = socket->peerAddress().toString();
            qsizetype length = 0;
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                // Skips lines without a colon and lines with nothing before it.
                if (colon <= 0) continue;
                const QByteArray key = lines[i].left(colon).trimmed();
                const QByteArray value = lines[i].mid(colon + 1).trimmed();
                request.headers.append({key, value});
                // A value that is not a number converts to 0, so the request is then handled as
                // one without a body.
                if (key.compare("Content-Length", Qt::CaseInsensitive) == 0)
                    length = value.toLongLong();
            }
            if (request.header("Upgrade").value_or(QByteArray()).toLower() == "websocket") {
                // Noted here because an upgrade does not pass through handle(), which notes the
                // other requests.
                requests_.push_back(request);
                // Both connections and the parent are given up, so nothing here reads from the
                // socket or deletes it once the WebSocket server has it.
                disconnect(socket, nullptr, this, nullptr);
                disconnect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
                socket->setParent(nullptr);
                sockets_->handleConnection(socket);
                return;
            }
            if (length < 0 || length > kMaxBody) return answer(socket, {413, {}});
            // headEnd leaves out the 4 bytes of the blank line: with headEnd at 100 and a length
            // of 20, the request is whole at 124 bytes.
            if (data.size() < headEnd + 4 + length) return;
            socket->read(headEnd + 4);
            request.body = socket->read(length);
            // Cut before the request is handled, so a connection gets one answer at most, even
            // when a fault leaves it open.
            disconnect(socket, &QSslSocket::readyRead, this, nullptr);
            handle(socket, std::move(request));
        });
    }
}

void RelayStandIn::acceptSocket() {
    while (QWebSocket* socket = sockets_->nextPendingConnection()) {
        socket->setParent(this);
        socket->setMaxAllowedIncomingMessageSize(1024 * 1024);
        connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
        // …/v1/web/<box>/phone or …/v1/web/<box>/phone/<stream>
        const QStringList parts = socket->requestUrl().path().split(QLatin1Char('/'));
        // The leading slash makes part 0 empty, so /ostrel-relay/v1/web/B/phone splits into 6
        // parts with the box at index 4; a stream's path has a seventh.
        const bool control = parts.size() == 6 && parts[5] == QStringLiteral("phone");
        const bool stream = parts.size() == 7 && parts[5] == QStringLiteral("phone");
        if (parts.value(1) != QStringLiteral("ostrel-relay") || parts.value(2) != QStringLiteral("v1") ||
            parts.value(3) != QStringLiteral("web") || (!control && !stream)) {
            socket->close(QWebSocketProtocol::CloseCodeNormal);
            continue;
        }
        const QString box = parts[4];
        // An empty id marks the phone's control connection from here on.
        const QString id = stream ? parts[6] : QString();
        // The first message must be {"auth"} of the grant.
        auto authorised = std::make_shared<bool>(false);
        // Once the socket is authorised, further text messages are ignored here; a stream's bytes
        // come as binary messages.
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this, socket, box, id, authorised](const QString& message) {
                    if (*authorised) return;
                    const auto json = tryParseBoundedJson(message.toStdString());
                    const auto auth = json && json->is_object() ? textField(*json, "auth")
                                                                : std::nullopt;
                    // Looked up when the message comes, not when the socket opened, so a grant
                    // that ran out in between is refused with 4404. A wrong or missing credential
                    // gets 4403.
                    const Grant* grant = liveGrant(box.toStdString());
                    if (!grant) return socket->close(QWebSocketProtocol::CloseCode(4404));
                    if (!auth || !matches(*auth, grant->authHash))
                        return socket->close(QWebSocketProtocol::CloseCode(4403));
                    // A stream connection is taken only for a number that openBrowserStream() has
                    // handed out.
                    if (!id.isEmpty() && !streams_.count(id))
                        return socket->close(QWebSocketProtocol::CloseCode(4404));
                    *authorised = true;
                    socketAuthorised(socket, box, id);
                });
    }
}

void RelayStandIn::socketAuthorised(QWebSocket* socket, const QString& box, const QString& id) {
    if (id.isEmpty()) {
        // A later login takes the box over: the map then points to the new socket, while the older
        // one is left open.
        phones_[box] = socket;
        ++phoneLogins_[box];
        // The entry goes only if it still points to this socket; otherwise the late end of an old
        // connection would drop the newer one. Tied to destruction, so the map holds no pointer to
        // a deleted socket.
        connect(socket, &QObject::destroyed, this, [this, box, socket] {
            if (const auto it = phones_.find(box); it != phones_.end() && it->second == socket)
                phones_.erase(it);
        });
        return;
    }
    streams_[id].phone = socket;
    // Connected only after the credential was accepted, so binary messages sent before that are
    // not recorded.
    connect(socket, &QWebSocket::binaryMessageReceived, this,
            [this, id](const QByteArray& bytes) {
                streams_[id].received += bytes;
                Q_EMIT browserBytes(id, bytes);
            });
    connect(socket, &QWebSocket::disconnected, this, [this, id] { Q_EMIT phoneStreamClosed(id); });
    // Only the pointer is cleared. The entry stays with its received bytes, so browserReceived()
    // still answers after the phone has gone.
    connect(socket, &QObject::destroyed, this, [this, id] {
        if (const auto it = streams_.find(id); it != streams_.end()) it->second.phone = nullptr;
    });
}

bool RelayStandIn::phoneConnected(const QString& box) const {
    return phones_.count(box) > 0;
}

QString RelayStandIn::openBrowserStream(const QString& box, int target) {
    const auto phone = phones_.find(box);
    // Without a connected phone there is nobody to tell, and the caller gets an empty id.
    if (phone == phones_.end()) return {};
    const int number = nextStream_++;
    const QString id = QString::number(number);
    // Entered before the phone is told, because the phone's new connection is accepted only if its
    // id is found here. Its socket stays null until then.
    streams_[id] = Stream{box, nullptr, {}};
    nlohmann::json open = {{"open", number}, {"t", target}};
    phone->second->sendTextMessage(QString::fromStdString(open.dump()));
    return id;
}

bool RelayStandIn::streamAttached(const QString& stream) const {
    const auto it = streams_.find(stream);
    return it != streams_.end() && it->second.phone;
}

// Bytes for a stream the phone has not joined yet are dropped, not queued, so a test waits for
// streamAttached() first.
void RelayStandIn::browserSend(const QString& stream, const QByteArray& bytes) {
    if (const auto it = streams_.find(stream); it != streams_.end() && it->second.phone)
        it->second.phone->sendBinaryMessage(bytes);
}

QByteArray RelayStandIn::browserReceived(const QString& stream) const {
    const auto it = streams_.find(stream);
    return it == streams_.end() ? QByteArray() : it->second.received;
}

std::optional<std::string> RelayStandIn::grantBody(const QString& box) const {
    const auto it = grants_.find(box.toStdString());
    // Checks the time itself and leaves an expired grant in place, since this method is const and
    // liveGrant() erases. The moment of expiry already counts as expired.
    if (it == grants_.end() || clock_.now() >= it->second.expires) return std::nullopt;
    return it->second.body;
}

void RelayStandIn::endGrant(const QString& box) {
    // Erased before the sockets are closed, so a phone that logs in again at once is refused with
    // 4404.
    grants_.erase(box.toStdString());
    if (const auto phone = phones_.find(box); phone != phones_.end())
        phone->second->close(QWebSocketProtocol::CloseCode(4404));
    for (auto& [id, stream] : streams_)
        if (stream.box == box && stream.phone) stream.phone->close(QWebSocketProtocol::CloseCode(4404));
}

void RelayStandIn::browserSendText(const QString& stream, const QString& text) {
    if (const auto it = streams_.find(stream); it != streams_.end() && it->second.phone)
        it->second.phone->sendTextMessage(text);
}

void RelayStandIn::closeBrowserStream(const QString& stream) {
    if (const auto it = streams_.find(stream); it != streams_.end() && it->second.phone)
        it->second.phone->close(QWebSocketProtocol::CloseCodeNormal);
}

// Unlike endGrant(), this leaves the grant alone, so the phone can log in again while the grant
// lives.
void RelayStandIn::closePhone(const QString& box, int code) {
    if (const auto phone = phones_.find(box); phone != phones_.end())
        phone->second->close(QWebSocketProtocol::CloseCode(code));
}

void RelayStandIn::phoneSend(const QString& box, const QString& text) {
    if (const auto phone = phones_.find(box); phone != phones_.end())
        phone->second->sendTextMessage(text);
}

// Counts accepted control logins, repeated ones included; the count stays when the phone
// disconnects, which lets a test see a reconnect.
int RelayStandIn::phoneLogins(const QString& box) const {
    const auto it = phoneLogins_.find(box);
    return it == phoneLogins_.end() ? 0 : it->second;
}

void RelayStandIn::handle(QSslSocket* socket, RelayRequest request) {
    requests_.push_back(request);
    // A forced answer stands in for the relay's: what the call would have changed is undone.
    const auto boxes = boxes_;
    const auto grants = grants_;
    QString call;
    // Routed even when a fault is set, because route() is what finds the name that faults are kept
    // under.
    const Answer result = route(request, call);
    if (const auto fault = faults_.constFind(call); fault != faults_.constEnd()) {
        boxes_ = boxes;
        grants_ = grants;
        // The fault is not used up by this; it meets later calls of the same name too, as long as
        // it stays in faults_.
        return misbehave(socket, *fault);
    }
    answer(socket, result);
}

RelayStandIn::Answer RelayStandIn::route(const RelayRequest& request, QString& call) {
    std::string path = request.path.toStdString();
    // `call` stays empty when no route fits, which includes a known path with a method it does not
    // take.
    if (!path.starts_with(kBase)) return {404, "no such route"};
    path.erase(0, kBase.size());
    const QByteArray& method = request.method;

    if (path == relay::kCallerAddressPath && method == "GET") {
        call = QLatin1String(kCallerAddress);
        // As the relay sees it: an IPv4 peer of a dual-stack socket without its ::ffff: prefix.
        QString peer = request.peer;
        if (peer.startsWith(QStringLiteral("::ffff:"))) peer = peer.mid(7);
        return {200, QByteArray::fromStdString(nlohmann::json{{"ip", peer.toStdString()}}.dump())};
    }
    if (path == "/v1/box" && method == "POST") {
        call = QLatin1String(kCreate);
        return createBox(request);
    }
    constexpr std::string_view boxes = "/v1/box/";
    if (path.starts_with(boxes)) {
        std::string rest = path.substr(boxes.size());
        // Tested before the check for a slash, which would answer 404 to this path too. The 6
        // taken off is the length of "/offer".
        if (rest.ends_with("/offer") && method == "GET") {
            call = QLatin1String(kOffer);
            return fetchOffer(rest.substr(0, rest.size() - 6), request);
        }
        if (rest.find('/') != std::string::npos) return {404, "no such route"};
        if (method == "PUT") {
            call = QLatin1String(kPut);
            return putEnvelope(rest, request);
        }
        if (method == "GET") {
            call = QLatin1String(kPoll);
            return pollBox(rest, request);
        }
        if (method == "DELETE") {
            call = QLatin1String(kCancel);
            return deleteBox(rest, request);
        }
    }
    constexpr std::string_view web = "/v1/web/";
    if (path.starts_with(web)) {
        std::string box = path.substr(web.size());
        if (box.ends_with("/confirm") && method == "POST") {
            call = QLatin1String(kWebConfirm);
            // Takes off the 8 characters of "/confirm", leaving the box id.
            box.resize(box.size() - 8);
            return confirmBrowser(box, request);
        }
        if (box.find('/') != std::string::npos) return {404, "no such route"};
        if (method == "PUT") {
            call = QLatin1String(kWebPut);
            // A body this check cannot make sense of passes it, so that putGrant() gives the 400.
            if (const auto refused = unconfirmedTarget(box, request)) return *refused;
            return putGrant(box, request);
        }
        if (method == "GET") {
            call = QLatin1String(kWebGet);
            return getGrant(box, request);
        }
        if (method == "DELETE") {
            call = QLatin1String(kWebDelete);
            return deleteGrant(box, request);
        }
    }
    return {404, "no such route"};
}

RelayStandIn::Box* RelayStandIn::liveBox(const std::string& box) {
    const auto it = boxes_.find(box);
    if (it == boxes_.end()) return nullptr;
    // Expired boxes are cleared only when somebody asks for them. The pointer returned leads into
    // boxes_, so it must not be used after that entry is erased.
    if (clock_.now() >= it->second.expires) {
        boxes_.erase(it);
        return nullptr;
    }
    return &it->second;
}

RelayStandIn::Grant* RelayStandIn::liveGrant(const std::string& box) {
    const auto it = grants_.find(box);
    if (it == grants_.end()) return nullptr;
    // As with boxes, expiry takes effect on lookup: with an end at 100, a lookup at 100 already
    // finds nothing.
    if (clock_.now() >= it->second.expires) {
        grants_.erase(it);
        return nullptr;
    }
    return &it->second;
}

RelayStandIn::Answer RelayStandIn::createBox(const RelayRequest& request) {
    const auto json = jsonBody(request);
    if (!json) return {400, "bad body"};
    const auto id = textField(*json, "id");
    const auto authHash = textField(*json, "auth_hash");
    const auto readHash = textField(*json, "read_hash");
    const auto offer = textField(*json, "offer");
    // A SHA-256 is 43 characters in base64url without padding: 256 bits at 6 to a character make
    // 42.7, rounded up.
    if (!id || !authHash || !readHash || !offer || !isBoxId(*id) || authHash->size() != 43 ||
        readHash->size() != 43)
        return {400, "bad body"};
    // liveBox() clears an expired box of this id first, so the id can be used again after its
    // time.
    if (liveBox(*id)) return {409, "box exists"};
    boxes_[*id] = Box{*authHash, *readHash, *offer, std::nullopt, clock_.now() + lifetime_};
    return {201, {}};
}

RelayStandIn::Answer RelayStandIn::fetchOffer(const std::string& box, const RelayRequest& request) {
    // Two credentials divide the work: the one behind auth_hash fetches the offer and delivers the
    // envelope, the one behind read_hash polls for it and deletes the box.
    const Box* found = liveBox(box);
    // Unknown, expired, used or the wrong credential: all look the same from outside.
    if (!found || found->envelope || !matches(boxToken(request), found->authHash))
        return {403, "gone"};
    return {200, jsonText("offer", found->offer)};
}

RelayStandIn::Answer RelayStandIn::putEnvelope(const std::string& box,
                                               const RelayRequest& request) {
    const auto json = jsonBody(request);
    if (!json) return {400, "bad body"};
    const auto auth = textField(*json, "auth");
    const auto envelope = textField(*json, "e");
    if (!auth || !envelope) return {400, "bad body"};
    Box* found = liveBox(box);
    // The credential comes in the body here, not in the Authorization header. It is checked before
    // the 409, so only its holder learns that an envelope was delivered.
    if (!found || !matches(*auth, found->authHash)) return {403, "gone"};
    if (found->envelope) return {409, "already delivered"};
    // Ends the offer as well: fetchOffer() answers 403 once an envelope is there.
    found->envelope = *envelope;
    return {200, {}};
}

RelayStandIn::Answer RelayStandIn::pollBox(const std::string& box, const RelayRequest& request) {
    const Box* found = liveBox(box);
    if (!found || !matches(boxToken(request), found->readHash)) return {404, "unknown box"};
    // 204 tells the poller to ask again later. Reading does not remove the envelope, so a repeated
    // poll gets the same one.
    if (!found->envelope) return {204, {}};
    return {200, jsonText("e", *found->envelope)};
}

RelayStandIn::Answer RelayStandIn::deleteBox(const std::string& box, const RelayRequest& request) {
    // Without the box or the right credential nothing is erased, but the answer is the same 204,
    // so the caller cannot tell the cases apart.
    if (const Box* found = liveBox(box); found && matches(boxToken(request), found->readHash))
        boxes_.erase(box);
    return {204, {}};
}

RelayStandIn::Answer RelayStandIn::putGrant(const std::string& box, const RelayRequest& request) {
    const auto json = jsonBody(request);
    if (!json) return {400, "bad body"};
    const auto auth = textField(*json, "auth");
    const auto mode = textField(*json, "mode");
    const auto until = json->find("until");
    const auto targets = json->find("targets");
    if (!auth || !mode || (*mode != "relay" && *mode != "phone") || until == json->end() ||
        !until->is_number_integer() || targets == json->end() || !targets->is_array() ||
        !isBoxId(box))
        return {400, "bad body"};
    // Servers vouch for relay grants with their code's hash; phone grants carry none.
    const bool relayMode = *mode == "relay";
    // Checks only that the keys are present, not what they hold.
    for (const auto& target : *targets)
        if (!target.is_object() || !target.contains("h") || !target.contains("p") ||
            (relayMode && !target.contains("c")))
            return {400, "bad target"};
    // With no live grant under this id, any credential may create one; a live one can be replaced
    // only with the credential it was made with.
    if (const Grant* found = liveGrant(box); found && !matches(*auth, found->authHash))
        return {403, "not yours"};
    // A grant lives until its own time, however long mailboxes live.
    const auto wallUntil =
        std::chrono::system_clock::time_point(std::chrono::seconds(until->get<std::int64_t>()));
    // Turns the wall-clock end into time left, which is then added to clock_.now(). An `until` 60
    // seconds ahead expires 60 seconds from now; one in the past gives a negative rest and a grant
    // that is expired at once.
    const auto left =
        std::chrono::duration_cast<Clock::Duration>(wallUntil - clock_.wallNow());
    // The whole body is kept as it came, for grantBody() to give back.
    grants_[box] = Grant{hashOf(*auth), request.body.toStdString(), clock_.now() + left};
    return {200, {}};
}

RelayStandIn::Answer RelayStandIn::confirmBrowser(const std::string& box,
                                                  const RelayRequest& request) {
    constexpr std::size_t kMaxConfirmations = 64;
    const auto json = jsonBody(request);
    const auto code = json ? textField(*json, "code") : std::nullopt;
    if (!code || code->empty() || code->size() > 256 || !isBoxId(box)) return {400, "bad body"};
    // Makes an empty list on the box's first confirmation. No grant has to exist, because
    // confirmations are looked for while a grant is being put.
    auto& kept = confirmations_[box];
    // The list takes 64 entries; the next confirmation gets 429 and is not kept.
    if (kept.size() >= kMaxConfirmations) return {429, "too many"};
    kept.push_back({hashOf(*code), request.peer});
    return {204, {}};
}

// Gives the refusal, or nullopt when there is nothing to refuse: confirmations not required, a
// grant of another mode, or a body without a list of targets.
std::optional<RelayStandIn::Answer> RelayStandIn::unconfirmedTarget(const std::string& box,
                                                                    const RelayRequest& request) {
    if (!requireConfirmations_) return std::nullopt;
    const auto json = jsonBody(request);
    if (!json || textField(*json, "mode") != std::optional<std::string>("relay")) return std::nullopt;
    const auto targets = json->find("targets");
    if (targets == json->end() || !targets->is_array()) return std::nullopt;
    const auto& kept = confirmations_[box];
    for (const auto& target : *targets) {
        const auto host = target.is_object() ? textField(target, "h") : std::nullopt;
        const auto hash = target.is_object() ? textField(target, "c") : std::nullopt;
        // Code hash and address have to match within one confirmation: a code confirmed from one
        // peer does not vouch for a target at another.
        const bool vouched = host && hash && std::any_of(kept.begin(), kept.end(), [&](const Confirmation& c) {
            return c.codeHash == *hash && c.peer == QString::fromStdString(*host);
        });
        if (!vouched) return Answer{422, "a server did not confirm"};
    }
    return std::nullopt;
}

RelayStandIn::Answer RelayStandIn::getGrant(const std::string& box, const RelayRequest& request) {
    const Grant* found = liveGrant(box);
    // Here an ended grant (404) and a wrong credential (403) are told apart, unlike in
    // fetchOffer(), which answers 403 to both.
    if (!found) return {404, "ended"};
    if (!matches(boxToken(request), found->authHash)) return {403, "not yours"};
    return {204, {}};
}

RelayStandIn::Answer RelayStandIn::deleteGrant(const std::string& box,
                                               const RelayRequest& request) {
    const Grant* found = liveGrant(box);
    if (!found) return {404, "ended"};
    if (!matches(boxToken(request), found->authHash)) return {403, "not yours"};
    // Removes only the grant; sockets already authorised stay open, whereas endGrant() closes them
    // too.
    grants_.erase(box);
    return {204, {}};
}

void RelayStandIn::answer(QSslSocket* socket, const Answer& result) {
    QByteArray head = "HTTP/1.1 " + QByteArray::number(result.status) + ' ' + reason(result.status) +
                      "\r\nConnection: close\r\n";
    // In HTTP a 204 has no body, so it carries no length, and a body in the result is not sent.
    if (result.status != 204) {
        if (!result.body.isEmpty()) head += "Content-Type: application/json\r\n";
        head += "Content-Length: " + QByteArray::number(result.body.size()) + "\r\n";
    }
    socket->write(head + "\r\n" + (result.status == 204 ? QByteArray() : result.body));
    // Bytes already written are still sent before the connection closes.
    socket->disconnectFromHost();
}

void RelayStandIn::misbehave(QSslSocket* socket, const RelayFault& fault) {
    switch (fault.kind) {
        case RelayFault::Kind::status: return answer(socket, {fault.status, fault.body});
        // The socket stays open without a byte of answer, so the client's own time limit has to
        // end the wait.
        case RelayFault::Kind::silent: return;
        case RelayFault::Kind::stallBody:
            // Declares 100 bytes, sends 5 and keeps the connection open, so the client waits for
            // the other 95.
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"e\":");
            return;
        case RelayFault::Kind::oversizedDeclared:
            // The length is announced truthfully, so a client can refuse on the head alone.
            socket->write("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " +
                          QByteArray::number(fault.size) + "\r\n\r\n");
            socket->write(QByteArray(fault.size, 'x'));
            socket->disconnectFromHost();
            return;
        case RelayFault::Kind::oversizedChunked: {
            // No length is announced, so a client notices the size only by counting what arrives.
            socket->write("HTTP/1.1 200 OK\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n");
            constexpr qint64 chunk = 64 * 1024;
            for (qint64 sent = 0; sent < fault.size; sent += chunk) {
                // The last chunk takes the rest: a size of 100000 goes out as 65536 and 34464,
                // written in hex as 10000 and 86a0.
                const qint64 n = std::min(chunk, fault.size - sent);
                socket->write(QByteArray::number(n, 16) + "\r\n" + QByteArray(n, 'x') + "\r\n");
            }
            // The chunk of length zero ends the body properly, leaving its size as the only thing
            // out of the ordinary.
            socket->write("0\r\n\r\n");
            socket->disconnectFromHost();
            return;
        }
    }
}

}  // namespace ostrel::test
