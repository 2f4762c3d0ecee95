#pragma once

// The relay base URL (a setting): where requests go, and its WebSocket form.

#include <QString>
#include <QUrl>
#include <optional>

#include "ostrel_core/relay_contract.h"

namespace ostrel {

// The relay the app uses unless the settings name another.
inline constexpr const char* kDefaultRelayUrl = relay::kDefaultBaseUrl;

// The base URL when it may carry secrets: "https:", or "http:" to a loopback address only
// (the WebSocket form of "http:" is "ws:", which would send them in the clear). No user
// name, password, query or fragment. nullopt for anything else.
std::optional<QUrl> usableRelayUrl(const QString& baseUrl);

// The base URL followed by `path` (which begins "/v1/").
QUrl relayEndpoint(const QUrl& base, const QString& path);
// The same with "http" replaced by "ws": "https:" becomes "wss:".
QUrl relaySocketEndpoint(const QUrl& base, const QString& path);

}  // namespace ostrel
