#pragma once

// HTTPS for the agent (the relay, and the agent's own downloads): TLS 1.2 or newer, the
// certificate and host name checked against the system's roots and an optional extra root,
// every exchange within a time limit, and answers bounded. Whatever the server sends is
// hostile: an answer that is too large, ambiguous or malformed is refused, not guessed at.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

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

struct HttpsAnswer {
    int status = 0;     // 0 when no complete answer came; `error` then says why
    std::string body;   // the body of a 200 answer (unless it went to a sink)
    std::string error;  // a short English text for the user
};

// Takes the body of a 200 answer piece by piece as it arrives; false stops the download.
using BodySink = std::function<bool(std::string_view)>;

// GETs `path` on `url`'s host within `limit` (certificates as for httpsPostJson). The body of
// a 200 answer may be at most `maxBytes` long, whether it comes with a Content-Length,
// chunked, or up to the end of the connection; a larger one, one cut off, or one with another
// transfer or content encoding is an error. Other statuses come back without their body.
HttpsAnswer httpsGet(const HttpsUrl& url, const std::string& path, const std::string& caFile,
                     std::chrono::milliseconds limit, std::size_t maxBytes, const BodySink& sink = {});

// "64 KiB", "1 MiB", "300 bytes".
std::string sizeText(std::size_t bytes);

}  // namespace ostrel::agent
