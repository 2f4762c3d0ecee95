#pragma once

// A browser let in to this user's agent sessions for a few hours, as this device remembers
// it: enough to end it early (the relay's grant and the browser's keys on each server) and,
// for grants this device carries itself, the only places the bridge may connect to.

#include <QString>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "core/util/json.h"

namespace ostrel {

// How the browser's traffic reaches the servers: the servers reach the relay themselves, or
// this device carries each stream over its own network.
enum class WebTransport { relay, phone };

// "relay" or "phone".
QString webTransportName(WebTransport transport);

// One network place a grant leads to: host text and port.
struct WebTarget {
    QString h;
    int p = 0;

    bool operator==(const WebTarget&) const = default;
};

struct WebGrant {
    QString box;   // the browser link's mailbox id
    QString auth;  // the browser link's box credential: authorises the grant calls and sockets
    QString name;  // the browser's device name from its offer
    std::int64_t until = 0;  // seconds since the Unix epoch
    WebTransport transport = WebTransport::relay;
    bool view = false;  // watch only
    std::map<QString, QString> servers;  // saved host id → device id of the key on that host
    std::vector<WebTarget> targets;      // phone grants only

    // True when `now` is not before `until`.
    bool expired(std::chrono::system_clock::time_point now) const;

    // The stored object: "box", "auth", "name", "until", "transport", "view" (only when true),
    // "servers", "targets" (only for phone grants), in that order.
    Json toJson() const;
    // Throws JsonFormatError when "box" or "auth" is not a text or another key has the
    // wrong type.
    static WebGrant fromJson(const ParsedJson& value);
    // The secret store's "web_grants" text, and back; anything unreadable reads as no grants.
    static QString encodeAll(const std::vector<WebGrant>& grants);
    static std::vector<WebGrant> decodeAll(const QString& text);

    bool operator==(const WebGrant&) const = default;
};

}  // namespace ostrel
