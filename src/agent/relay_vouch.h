#pragma once

// Vouching for a browser to the relay: the app, letting a browser in to this server, gives
// the agent a one-time code ("--confirm <box>.<code>"); the agent hands the code to the relay
// from this server's own connection. The relay then lets the browser's streams through to
// this server's address only if the grant the app registers carries the code's hash, so a
// grant cannot point the relay at a server that did not agree to it.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "agent/agent_config.h"

namespace ostrel::agent {

// An https URL taken apart: host (an IPv6 literal without brackets), port, and path without
// a trailing "/".
struct HttpsUrl {
    std::string host;
    std::string port = "443";
    std::string path;
};

// Only "https://host[:port][/path]" with no user part, query or fragment.
std::optional<HttpsUrl> parseHttpsUrl(std::string_view url);

// POSTs `body` (JSON) to `path` on `url`'s host within `limit`, checking the certificate
// against the system's roots (and `caFile` when not empty). The status, or nullopt when no
// answer came.
std::optional<int> httpsPostJson(const HttpsUrl& url, const std::string& path,
                                 const std::string& body, const std::string& caFile,
                                 std::chrono::milliseconds limit);

// Hands `confirmation` ("<box>.<code>") to the configured relay. True when the relay took it.
bool vouchForBrowser(const AgentConfig& config, std::string_view confirmation);

}  // namespace ostrel::agent
