/*
 * Builds the pairing request and turns the server's answer into a host to save. The answer is
 * checked in steps: size, encoding, last line, JSON object, then "ok" and "user"; a broken form
 * and a clear refusal throw different problems. Text from the server or the code that the user
 * will see is passed through plainServerText first. The user read from the answer feeds
 * pairedHost, whose result hostToSaveAfterPairing merges into a matching saved host or adds as a
 * new one.
 */
#include "core/pairing/pairing_exchange.h"

#include <QStringDecoder>

#include "core/agent_sessions/agent_session_info.h"
#include "core/util/json.h"
#include "ostrel_core/bounded_json.h"

namespace ostrel {

namespace {

// A server's message as the user may see it.
constexpr qsizetype kMaxShownError = 200;

[[noreturn]] void badResponse() {
    throw PairingFailed(PairingProblem::badResponse);
}

QString strictUtf8(const QByteArray& bytes) {
    // Stateless makes a character cut off at the very end count as an error; otherwise the decoder
    // would hold it back for a next call that never comes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) badResponse();
    return text;
}

}  // namespace

std::string pairingRequest(const Ed25519Key& deviceKey, const QString& deviceName) {
    Json request = Json::object();
    request["v"] = 1;
    request["pubkey"] = toStd(deviceKey.authorizedKey());
    request["device"] = toStd(deviceName);
    request["platform"] = kPairingPlatform;
    return dumpJson(request);
}

std::optional<QString> readPairingResponse(const QByteArray& output) {
    if (output.size() > kMaxPairingOutput) badResponse();
    // Trimming first matters: with a trailing newline the last section would be empty. A greeting
    // line followed by {"ok":true} and a line break gives just {"ok":true}.
    const QString text = strictUtf8(output).trimmed();
    const QString lastLine = text.section(u'\n', -1).trimmed();
    const QByteArray line = lastLine.toUtf8();
    ParsedJson answer;
    try {
        answer = parseBoundedJson(std::string_view(line.constData(), static_cast<size_t>(line.size())));
    } catch (const BoundedJsonError&) {
        badResponse();
    }
    // Valid JSON can also be a list or a bare number, which has no keys to look up.
    if (!answer.is_object()) badResponse();

    const auto ok = answer.find("ok");
    // Only the boolean true counts as acceptance; a missing key, 1 or "true" is a rejection.
    if (ok == answer.end() || !ok->is_boolean() || !ok->get<bool>()) {
        std::optional<std::string> message;
        const auto error = answer.find("error");
        if (error != answer.end() && error->is_string()) {
            // Shown to the user inside a sentence of ours: nothing invisible, nothing long.
            const QString shown = plainServerText(fromStd(error->get<std::string>())).left(kMaxShownError);
            // A message with nothing left after cleaning is treated as absent, so no empty text is
            // shown.
            if (!shown.isEmpty()) message = toStd(shown);
        }
        throw PairingFailed(PairingProblem::rejected, message);
    }

    const auto user = answer.find("user");
    // Missing, null and empty all mean the server names no user, and pairedHost then keeps the one
    // from the code.
    if (user == answer.end() || user->is_null()) return std::nullopt;
    if (!user->is_string()) badResponse();
    const QString name = fromStd(user->get<std::string>());
    if (name.isEmpty()) return std::nullopt;
    // A login name with hidden characters or of any length is not one a server would use.
    if (plainServerText(name) != name) badResponse();
    return name;
}

Host pairedHost(const PairingUrl& code, const QString& answeredAddress,
                const std::optional<QString>& user) {
    // With a, b and c in the code and b answering, the list becomes b, a, c; duplicates are left
    // out.
    QStringList addresses{answeredAddress};
    for (const std::string& address : code.addresses) {
        const QString text = fromStd(address);
        if (!addresses.contains(text)) addresses << text;
    }
    // The name comes from a link anyone can make: it must not hide or reorder characters in
    // the server list.
    QString name = plainServerText(fromStd(code.name));
    if (name.isEmpty()) name = answeredAddress;
    Host host(addresses, name, user.value_or(fromStd(code.user)));
    host.port = code.port;
    host.auth = AuthMethod::deviceKey;
    host.mode = SessionMode::agent;
    host.tmux = false;
    host.fingerprint = fromStd(code.fingerprint);
    return host;
}

HostPtr hostToSaveAfterPairing(const std::vector<HostPtr>& saved, const Host& paired) {
    for (const HostPtr& host : saved) {
        // The first match wins. User is part of the test, so another login on the same server
        // becomes its own entry.
        if (host->fingerprint == paired.fingerprint && host->user == paired.user) {
            // The saved object is changed in place and the same pointer returned, so whoever
            // shares it sees the new values and its id stays.
            host->addresses = paired.addresses;
            host->port = paired.port;
            host->auth = paired.auth;
            host->mode = paired.mode;
            return host;
        }
    }
    return std::make_shared<Host>(paired);
}

}  // namespace ostrel
