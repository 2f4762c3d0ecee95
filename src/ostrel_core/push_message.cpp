/*
 * Reads push messages, sealed or plain, into a PushMessage. openRaw looks at the outer JSON and
 * chooses the way: a sealed text goes through openPush, which decrypts it and hands the plaintext
 * to parsePushJson, while a plain one goes to parsePushJson directly. Both the outer and the inner
 * JSON pass through parseObject, so the same limits hold before and after decryption.
 */
#include "ostrel_core/push_message.h"

#include <nlohmann/json.hpp>

#include "ostrel_core/bounded_json.h"
#include "ostrel_core/link_crypto.h"
#include "ostrel_core/utf8.h"

namespace ostrel {

namespace {

using Json = nlohmann::json;

constexpr std::string_view kPushAad = "ostrel-push-v1";

// Nesting is bounded by the parse, so dump() cannot recurse too deep.
std::string textForm(const Json& value) {
    // A string is taken without its JSON quotes; other values keep their JSON spelling, so 5
    // becomes "5" and true becomes "true".
    return value.is_string() ? value.get<std::string>() : value.dump();
}

// "t" and "b": missing or null read as empty.
std::string member(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? std::string() : textForm(*it);
}

std::optional<Json> parseObject(std::string_view text) {
    // Checked before parsing, since dump() in textForm throws on strings that are not UTF-8.
    if (!isValidUtf8(text)) return std::nullopt;
    auto json = tryParseBoundedJson(text);
    if (!json || !json->is_object()) return std::nullopt;
    return json;
}

}  // namespace

std::optional<PushMessage> parsePushJson(std::string_view text) {
    const auto json = parseObject(text);
    if (!json) return std::nullopt;
    PushMessage message{member(*json, "t"), member(*json, "b"), {}};
    const auto data = json->find("d");
    // A "d" that is missing or not an object leaves data empty but does not reject the message.
    if (data != json->end() && data->is_object())
        for (const auto& [key, value] : data->items()) message.data.emplace(key, textForm(value));
    return message;
}

std::optional<PushMessage> openPush(std::string_view pushKey, std::string_view sealed) {
    auto key = unb64url(pushKey);
    const auto bytes = unb64url(sealed);
    std::optional<PushMessage> message;
    // A sealed box holds at least its 12-byte nonce and 16-byte tag; with exactly 28 bytes the
    // plaintext is empty.
    if (key && bytes && key->size() == 32 && bytes->size() >= 12 + 16) {
        try {
            // The push key is used as it is: no agreement or derivation, unlike the device link.
            Bytes plaintext = LinkSeal::open(*key, *bytes, asBytes(kPushAad));
            message = parsePushJson(asString(plaintext));
            secureWipe(plaintext);
        } catch (const DeviceLinkError&) {
        }
    }
    if (key) secureWipe(*key);
    return message;
}

std::optional<PushMessage> openRaw(const std::optional<std::string>& pushKey,
                                   std::string_view raw) {
    const auto json = parseObject(raw);
    if (!json) return std::nullopt;
    const auto sealed = json->find("e");
    // An "e" that is not a string counts as no "e": the text is then refused with a push key and
    // read as a plain message without one.
    if (sealed != json->end() && sealed->is_string())
        return pushKey ? openPush(*pushKey, sealed->get_ref<const std::string&>()) : std::nullopt;
    return pushKey ? std::nullopt : parsePushJson(raw);
}

}  // namespace ostrel
