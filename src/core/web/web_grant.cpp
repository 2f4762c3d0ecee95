/*
 * Turns grants into the JSON text that is stored, and back again. encodeAll and decodeAll handle
 * the whole list and pass each entry through toJson and fromJson. fromJson throws on an entry it
 * cannot accept, and decodeAll turns that into an empty list. The expiry check is here too and
 * works in whole seconds since the epoch, the same unit in which "until" is stored.
 */
#include "core/web/web_grant.h"

#include <cmath>
#include <limits>

#include "core/errors/errors.h"

namespace ostrel {

namespace {

// A stored list this long was not written by us.
constexpr std::size_t kMaxGrants = 1000;

// Takes whole and fractional numbers, rounding the latter down: 1700000000.9 reads as 1700000000
// and -0.5 as -1.
std::int64_t readSeconds(const ParsedJson& object, const char* key) {
    const ParsedJson& value = requireMember(object, key);
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double seconds = std::floor(value.get<double>());
        // Beyond what any date we write can hold.
        if (!std::isfinite(seconds) || std::fabs(seconds) > 1e15)
            throw JsonFormatError(QStringLiteral("\"%1\" is out of range").arg(QLatin1String(key)));
        // The check has to come before this cast, because converting NaN, infinity or a double
        // outside the int64 range is undefined behaviour.
        return static_cast<std::int64_t>(seconds);
    }
    throw JsonFormatError(QStringLiteral("\"%1\" must be a number").arg(QLatin1String(key)));
}

WebTarget readTarget(const ParsedJson& value) {
    requireObject(value, "targets");
    WebTarget target;
    target.h = readString(value, "h");
    target.p = readInt(value, "p");
    return target;
}

}  // namespace

QString webTransportName(WebTransport transport) {
    return transport == WebTransport::phone ? QStringLiteral("phone") : QStringLiteral("relay");
}

// The fraction of a second is dropped and the bound is inclusive: with until = 1000, a clock at
// 999.9 s is not yet expired and one at 1000.0 s is.
bool WebGrant::expired(std::chrono::system_clock::time_point now) const {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    return seconds >= until;
}

Json WebGrant::toJson() const {
    Json json = Json::object();
    json["box"] = toStd(box);
    json["auth"] = toStd(auth);
    json["name"] = toStd(name);
    json["until"] = until;
    json["transport"] = toStd(webTransportName(transport));
    // Leaving the key out is enough for false, since fromJson reads a missing "view" as false.
    if (view) json["view"] = true;
    Json hosts = Json::object();
    for (const auto& [hostId, deviceId] : servers) hosts[toStd(hostId)] = toStd(deviceId);
    json["servers"] = std::move(hosts);
    if (transport == WebTransport::phone) {
        Json list = Json::array();
        for (const WebTarget& target : targets) {
            Json item = Json::object();
            item["h"] = toStd(target.h);
            item["p"] = target.p;
            list.push_back(std::move(item));
        }
        json["targets"] = std::move(list);
    }
    return json;
}

WebGrant WebGrant::fromJson(const ParsedJson& value) {
    requireObject(value, "grant");
    WebGrant grant;
    grant.box = readString(value, "box");
    grant.auth = readString(value, "auth");
    grant.name = readOptionalString(value, "name").value_or(QString());
    grant.until = readSeconds(value, "until");
    const auto transport = value.find("transport");
    // Does not throw: a missing key, a value that is not a string and any text other than "phone"
    // all read as relay.
    grant.transport = transport != value.end() && transport->is_string() &&
                              transport->get_ref<const std::string&>() == "phone"
                          ? WebTransport::phone
                          : WebTransport::relay;
    const auto view = value.find("view");
    // Only the JSON value true counts; 1 or "true" reads as false without an error.
    grant.view = view != value.end() && view->is_boolean() && view->get<bool>();
    // A missing object leaves the map empty, while one of the wrong type throws. The same holds
    // for the targets array below.
    if (const auto servers = value.find("servers"); servers != value.end()) {
        requireObject(*servers, "servers");
        for (const auto& [hostId, deviceId] : servers->items())
            grant.servers[fromStd(hostId)] = asString(deviceId, "servers");
    }
    if (const auto targets = value.find("targets"); targets != value.end()) {
        requireArray(*targets, "targets");
        for (const ParsedJson& target : *targets) grant.targets.push_back(readTarget(target));
    }
    return grant;
}

QString WebGrant::encodeAll(const std::vector<WebGrant>& grants) {
    Json list = Json::array();
    for (const WebGrant& grant : grants) list.push_back(grant.toJson());
    return fromStd(dumpJson(list));
}

std::vector<WebGrant> WebGrant::decodeAll(const QString& text) {
    if (text.isEmpty()) return {};
    try {
        const ParsedJson list = parseJson(text.toStdString(), QStringLiteral("web_grants"));
        if (!list.is_array() || list.size() > kMaxGrants) return {};
        std::vector<WebGrant> grants;
        // The result is all or nothing: if the third of five entries throws, the two already read
        // are dropped as well.
        for (const ParsedJson& item : list) grants.push_back(fromJson(item));
        return grants;
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace ostrel
