/*
 * Packs a host into the JSON sent to another device and rebuilds one from such JSON, checking it
 * field by field. hostToLink writes the object and hostFromLink reads it, so their keys and types
 * must stay in step. linkSendOrder decides which hosts go and in what order, asking the caller's
 * jumpChain about each chosen host.
 */
#include "core/link/host_link.h"

#include <algorithm>

#include "core/errors/errors.h"
#include "ostrel_core/link_crypto.h"

namespace ostrel {

namespace {

// Never returns, so the code after a failed check may rely on the value being present and of the
// right type.
[[noreturn]] void badPayload() {
    throw DeviceLinkError(DeviceLinkProblem::badPayload);
}

const ParsedJson* find(const ParsedJson& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

QString text(const ParsedJson& object, const char* key) {
    const ParsedJson* value = find(object, key);
    if (!value || !value->is_string()) badPayload();
    return fromStd(value->get<std::string>());
}

// Missing, null and empty all read as nothing; only a value of another type is refused.
std::optional<QString> optionalText(const ParsedJson& object, const char* key) {
    const ParsedJson* value = find(object, key);
    if (!value || value->is_null()) return std::nullopt;
    if (!value->is_string()) badPayload();
    QString result = fromStd(value->get<std::string>());
    if (result.isEmpty()) return std::nullopt;
    return result;
}

}  // namespace

Json hostToLink(const Host& host) {
    Json json = Json::object();
    json["id"] = toStd(host.id);
    if (host.jumpHostId && !host.jumpHostId->isEmpty()) json["jump"] = toStd(*host.jumpHostId);
    json["name"] = toStd(host.name);
    Json addresses = Json::array();
    for (const QString& address : host.addresses) addresses.push_back(toStd(address));
    json["addresses"] = std::move(addresses);
    json["port"] = host.port;
    json["user"] = toStd(host.user);
    // Written even when the host has no fingerprint; the empty text then fails the "SHA256:" check
    // in hostFromLink.
    json["fp"] = toStd(host.fingerprint.value_or(QString()));
    json["mode"] = toStd(enumName(host.mode));
    json["tmux"] = host.tmux;
    if (host.lastSessionId && !host.lastSessionId->isEmpty())
        json["session"] = toStd(*host.lastSessionId);
    if (!host.templates.empty()) {
        Json templates = Json::array();
        for (const SessionTemplate& t : host.templates) templates.push_back(t.toJson());
        json["templates"] = std::move(templates);
    }
    return json;
}

Host hostFromLink(const ParsedJson& link) {
    if (!link.is_object()) badPayload();

    const ParsedJson* fp = find(link, "fp");
    if (!fp || !fp->is_string() || !fp->get_ref<const std::string&>().starts_with("SHA256:"))
        badPayload();

    const ParsedJson* addressList = find(link, "addresses");
    if (!addressList || !addressList->is_array() || addressList->empty()) badPayload();
    QStringList addresses;
    for (const ParsedJson& address : *addressList) {
        if (!address.is_string()) badPayload();
        addresses << fromStd(address.get<std::string>());
    }

    const ParsedJson* portValue = find(link, "port");
    if (!portValue || !portValue->is_number_integer()) badPayload();
    // Subtracting 1 tests both ends at once: 0 wraps to the largest uint64 and fails, 65535
    // becomes 65534 and passes, 65536 becomes 65535 and fails. The signed branch cannot rely on
    // wrapping, so it compares with both limits.
    const bool inRange =
        portValue->is_number_unsigned()
            ? portValue->get<std::uint64_t>() - 1 < 65535
            : portValue->get<std::int64_t>() >= 1 && portValue->get<std::int64_t>() <= 65535;
    if (!inRange) badPayload();

    Host host(addresses, text(link, "name"), text(link, "user"));
    host.port = static_cast<int>(portValue->get<std::int64_t>());
    host.auth = AuthMethod::deviceKey;
    const ParsedJson* mode = find(link, "mode");
    // Mode and tmux fall back to plain and false even when the value has the wrong type, unlike
    // the required fields above.
    host.mode = mode && mode->is_string()
                    ? enumFromName<SessionMode>(mode->get_ref<const std::string&>())
                          .value_or(SessionMode::plain)
                    : SessionMode::plain;
    const ParsedJson* tmux = find(link, "tmux");
    host.tmux = tmux && tmux->is_boolean() && tmux->get<bool>();
    host.fingerprint = fromStd(fp->get<std::string>());
    host.lastSessionId = optionalText(link, "session");

    const ParsedJson* templates = find(link, "templates");
    if (templates && !templates->is_null()) {
        if (!templates->is_array()) badPayload();
        // A template's format error becomes badPayload, so that it reaches the caller like the
        // other faults in a link object.
        try {
            for (const ParsedJson& item : *templates)
                host.templates.push_back(SessionTemplate::fromJson(item));
        } catch (const JsonFormatError&) {
            badPayload();
        }
    }
    return host;
}

std::vector<HostPtr> linkSendOrder(
    const std::vector<HostPtr>& chosen,
    const std::function<std::vector<HostPtr>(const Host&)>& jumpChain) {
    std::vector<HostPtr> order;
    const auto add = [&order](const HostPtr& host) {
        if (std::find(order.begin(), order.end(), host) == order.end()) order.push_back(host);
    };
    for (const HostPtr& host : chosen) {
        // The chain comes nearest first and is added backwards: for a host C reached through B,
        // and B through A, it is [B, A] and the order becomes A, B, C. If A was chosen as well,
        // `add` skips it the second time.
        std::vector<HostPtr> chain = jumpChain(*host);
        std::for_each(chain.rbegin(), chain.rend(), add);
        add(host);
    }
    return order;
}

}  // namespace ostrel
