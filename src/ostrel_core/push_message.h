#pragma once

// Push messages from servers with the agent: plain JSON, or sealed with the device's push
// key (AES-256-GCM, additional data "ostrel-push-v1"). Readers give nullopt for anything
// malformed or not authentic; nothing about a bad message reaches the user.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

struct PushMessage {
    std::string title;
    std::string body;
    // What a tap carries, among them "fp" (the server's host key fingerprint) and "session".
    std::map<std::string, std::string> data;

    bool operator==(const PushMessage&) const = default;
};

// A raw push text: {"e": sealed message} or the plain message itself. A device with a push
// key accepts only sealed messages, a device without one only plain ones.
std::optional<PushMessage> openRaw(const std::optional<std::string>& pushKey, std::string_view raw);
// A sealed message (base64url, padding optional) under a push key (base64url of 32 bytes).
std::optional<PushMessage> openPush(std::string_view pushKey, std::string_view sealed);
// The message JSON {"t", "b", "d"}; values that are not texts are read as their text form.
std::optional<PushMessage> parsePushJson(std::string_view text);

}  // namespace ostrel
