/*
 * Turns the mailbox calls into HTTP requests and the relay's status codes into results or errors.
 * A public method takes the values it needs out of the secrets and hands them by value to a
 * coroutine, which goes through RelayBox::send, waits for the answer and judges the status.
 * Statuses with a meaning of their own for that call are handled first and the rest go to
 * RelayBox::fail; cancel alone ignores the outcome. send checks the address, adds the credential
 * and JSON body, and leaves time limits and size bounds to exchangeWithRelay.
 */
#include "core/relay/relay_box.h"

#include "core/errors/errors.h"
#include "core/relay/relay_exchange.h"
#include "core/relay/relay_text.h"
#include "core/relay/relay_url.h"
#include "ostrel_core/link_crypto.h"
#include "ostrel_core/relay_contract.h"

namespace ostrel {

namespace {

QString qPath(const std::string& path) {
    return QString::fromStdString(path);
}

// The text member `key` of a 200 answer. An answer of another shape is not a relay failure
// but a format error: the relay said yes and then something we cannot read.
std::string textMember(const std::string& body, const char* key) {
    // The parse yields nothing for text it cannot read, and that is reported in the same way as
    // JSON that is not an object.
    const auto json = tryParseBoundedJson(body);
    if (!json || !json->is_object()) throw JsonFormatError(QStringLiteral("relay answer is not an object"));
    const auto it = json->find(key);
    if (it == json->end() || !it->is_string())
        throw JsonFormatError(QStringLiteral("relay answer has no text \"%1\"").arg(QLatin1String(key)));
    return it->get<std::string>();
}

// Each call runs on its own copy of the box: callers may drop theirs while a call is out.
Task<void> createOn(RelayBox box, std::string boxId, std::string authHash, std::string readHash,
                    std::string sealedOffer) {
    // The relay gets the two hashes here and no credential header. The later calls present the
    // values themselves, which it can check against the hashes.
    Json body = Json::object();
    body["id"] = boxId;
    body["auth_hash"] = authHash;
    body["read_hash"] = readHash;
    body["offer"] = sealedOffer;
    auto request = box.send("POST", qPath(std::string(relay::kBoxes)), std::nullopt,
                            std::move(body), QStringLiteral("create"));
    const RelayResponse response = co_await request;
    // Only 201 counts as created; a 200 would end in fail as a relay error.
    if (response.status == 201) co_return;
    // No such route: the relay is not what we think it is, not a mailbox that is gone.
    if (response.status == 404) {
        const QString text = plainRelayText(response.body);
        throw DeviceLinkError(DeviceLinkProblem::relay, ("404 " + text).trimmed().toStdString());
    }
    // This and the other closing calls to fail do not return, so control does not run off the end
    // of the coroutine. That matters where a value is owed.
    RelayBox::fail(response.status, response.body);
}

Task<std::string> offerOn(RelayBox box, std::string boxId, std::string boxAuth) {
    auto request = box.send("GET", qPath(relay::boxOfferPath(boxId)), std::move(boxAuth),
                            std::nullopt, QStringLiteral("offer"));
    const RelayResponse response = co_await request;
    if (response.status == 200) co_return textMember(response.body, "offer");
    // A refused credential is reported like a missing mailbox: 403 here and 404 in fail both
    // become gone.
    if (response.status == 403) throw DeviceLinkError(DeviceLinkProblem::gone);
    RelayBox::fail(response.status, response.body);
}

Task<void> putOn(RelayBox box, std::string boxId, std::string boxAuth, std::string envelope) {
    Json body = Json::object();
    // Unlike the other calls, put carries its credential inside the JSON body, so send gets no
    // credential for the header.
    body["auth"] = std::move(boxAuth);
    body["e"] = std::move(envelope);
    auto request = box.send("PUT", qPath(relay::boxPath(boxId)), std::nullopt, std::move(body),
                            QStringLiteral("put"));
    const RelayResponse response = co_await request;
    if (response.status == 200) co_return;
    // 403 and 409 both mean to the user that this mailbox can no longer take an envelope. They are
    // caught before fail, which would show them as relay failures.
    if (response.status == 403 || response.status == 409)
        throw DeviceLinkError(DeviceLinkProblem::gone);
    RelayBox::fail(response.status, response.body);
}

Task<std::optional<std::string>> pollOn(RelayBox box, std::string boxId, std::string readToken) {
    auto request = box.send("GET", qPath(relay::boxPath(boxId)), std::move(readToken),
                            std::nullopt, QStringLiteral("poll"));
    const RelayResponse response = co_await request;
    // 204 is the normal "nothing yet" and lets the caller poll again. A mailbox that no longer
    // exists answers 404 and throws gone through fail, so a polling loop ends.
    if (response.status == 204) co_return std::nullopt;
    if (response.status == 200) co_return textMember(response.body, "e");
    RelayBox::fail(response.status, response.body);
}

Task<void> cancelOn(RelayBox box, std::string boxId, std::string readToken) {
    try {
        auto request = box.send("DELETE", qPath(relay::boxPath(boxId)), std::move(readToken),
                                std::nullopt, QStringLiteral("cancel"));
        // The wait has to stay inside the try, because a failed request surfaces here. The status
        // is not looked at, so a 404 ends as quietly as a success.
        co_await request;
    } catch (...) {
        // The mailbox expires on its own; nobody waits for this.
    }
}

}  // namespace

// The clock is kept as a pointer and not owned. It has to outlive this box, its copies and any
// call still running.
RelayBox::RelayBox(QString baseUrl, Clock& clock, RelayLimits limits)
    : baseUrl_(std::move(baseUrl)), clock_(&clock), limits_(limits) {}

Task<void> RelayBox::create(const LinkSecrets& secrets, const std::string& readToken,
                            const std::string& sealedOffer) const {
    // The hash covers the token's text as poll will send it, not the random bytes it was encoded
    // from. Hashing the decoded bytes would give another value.
    const std::string readHash = b64url(sha256Bytes(asBytes(readToken)));
    // The values are copied into the coroutine's parameters, so neither the secrets nor this box
    // need outlive the call. The methods below do the same.
    return createOn(*this, secrets.boxId(), secrets.authHash(), readHash, sealedOffer);
}

Task<std::string> RelayBox::offer(const LinkSecrets& secrets) const {
    return offerOn(*this, secrets.boxId(), secrets.boxAuth());
}

Task<void> RelayBox::put(const LinkSecrets& secrets, const std::string& envelope) const {
    return putOn(*this, secrets.boxId(), secrets.boxAuth(), envelope);
}

Task<std::optional<std::string>> RelayBox::poll(const LinkSecrets& secrets,
                                                const std::string& readToken) const {
    return pollOn(*this, secrets.boxId(), readToken);
}

Task<void> RelayBox::cancel(const LinkSecrets& secrets, const std::string& readToken) const {
    return cancelOn(*this, secrets.boxId(), readToken);
}

Task<RelayResponse> RelayBox::send(QByteArray method, QString path,
                                   std::optional<std::string> credential, std::optional<Json> body,
                                   QString call) const {
    // Checked on each call and before a request is built, so no credential goes to an address that
    // fails the check. The error comes back as a failed task, not a throw, and reaches the caller
    // where it awaits like any other failure.
    const std::optional<QUrl> base = usableRelayUrl(baseUrl_);
    if (!base)
        return Task<RelayResponse>::fromError(std::make_exception_ptr(
            DeviceLinkError(DeviceLinkProblem::relay, "the relay address must be https")));
    QNetworkRequest request(relayEndpoint(*base, path));
    if (credential)
        request.setRawHeader(QByteArray(relay::kAuthorizationHeader.data(),
                                        static_cast<qsizetype>(relay::kAuthorizationHeader.size())),
                             QByteArray::fromStdString(relay::authorization(*credential)));
    // Stays empty without a body, which exchangeWithRelay takes as none. Even an empty JSON object
    // gives "{}", so a body that was passed is not mistaken for a missing one.
    QByteArray bytes;
    if (body) {
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArrayLiteral("application/json; charset=utf-8"));
        bytes = QByteArray::fromStdString(dumpJson(*body));
    }
    return exchangeWithRelay(std::move(request), std::move(method), std::move(bytes), *clock_,
                             limits_, std::move(call));
}

// Trimming removes the space left when the relay sent no text: status 503 with "busy" gives "503
// busy", with an empty body just "503".
void RelayBox::fail(int status, const std::string& body) {
    if (status == 404) throw DeviceLinkError(DeviceLinkProblem::gone);
    const QString text = plainRelayText(body);
    throw DeviceLinkError(DeviceLinkProblem::relay,
                          (QString::number(status) + QLatin1Char(' ') + text).trimmed().toStdString());
}

}  // namespace ostrel
