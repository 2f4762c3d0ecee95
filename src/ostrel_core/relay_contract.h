#pragma once

// The relay service's interface as the relay implements it: paths, the authorising header,
// and the WebSocket close codes. The relay only stores and passes sealed payloads and byte
// streams; its bodies are compact UTF-8 JSON. Which statuses mean what is decided by the
// mailbox and the grant clients.

#include <string>
#include <string_view>

namespace ostrel::relay {

// The path of the relay's base URL (its host is a setting).
inline constexpr std::string_view kBasePath = "/ostrel-relay";
// The relay the app and the agent use unless their settings name another.
inline constexpr char kDefaultBaseUrl[] = "https://relay.quenlix.eu/ostrel-relay";

// "Authorization: Box <token>".
inline constexpr std::string_view kAuthorizationHeader = "Authorization";
inline std::string authorization(std::string_view token) {
    return "Box " + std::string(token);
}

// Mailbox. POST {"id", "auth_hash", "read_hash", "offer"} creates one (201);
// GET …/offer with the box auth fetches the offer; PUT {"auth", "e"} stores the envelope;
// GET with the read token polls (204 nothing yet, 200 {"e"}); DELETE with it clears.
inline constexpr std::string_view kBoxes = "/v1/box";
inline std::string boxPath(std::string_view box) {
    return std::string(kBoxes) + '/' + std::string(box);
}
inline std::string boxOfferPath(std::string_view box) {
    return boxPath(box) + "/offer";
}

// Browser grants: PUT {"auth", "until", "mode", "targets": [{"h", "p", "c"}]}; GET and
// DELETE with the grant's auth.
inline std::string webPath(std::string_view box) {
    return "/v1/web/" + std::string(box);
}

// A server vouching for a browser about to be let in to it: the agent POSTs {"code"} (the
// one-time code the app gave it) from the server's own address; 204 taken. A relay grant
// registered afterwards goes only to targets whose "c" is the SHA-256 of a code vouched for
// from that target's address.
inline std::string webConfirmPath(std::string_view box) {
    return webPath(box) + "/confirm";
}

// GET: the caller's address as the relay sees it, {"ip": "<address>"}. A server agent asks it
// while pairing when all of the server's own addresses are private (behind NAT).
inline constexpr std::string_view kCallerAddressPath = "/v1/ip";

// Bridge WebSockets, on the base URL with "http" replaced by "ws". The device sends {"auth"}
// first; the relay announces streams as {"open": stream id, "t": target index}.
inline std::string phoneSocketPath(std::string_view box) {
    return webPath(box) + "/phone";
}
inline std::string phoneStreamPath(std::string_view box, std::string_view stream) {
    return phoneSocketPath(box) + '/' + std::string(stream);
}

// Close codes with which the relay ends a bridge socket whose grant is gone.
inline constexpr int kCloseForbidden = 4403;
inline constexpr int kCloseNotFound = 4404;

}  // namespace ostrel::relay
