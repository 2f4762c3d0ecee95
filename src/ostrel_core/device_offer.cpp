#include "ostrel_core/device_offer.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include "ostrel_core/bounded_json.h"
#include "ostrel_core/link_url.h"
#include "ostrel_core/utf8.h"

namespace ostrel {

namespace {

// Handed to LinkSeal by both seal() and open(), so the two sides have to agree on it.
constexpr std::string_view kOfferAad = "ostrel-device-offer-v1";

[[noreturn]] void fail(DeviceLinkProblem problem, std::string detail = {}) {
    throw DeviceLinkError(problem, std::move(detail));
}

// An empty value counts as missing, so "n=" is treated like no n at all. The pointer refers into
// the map and is valid only while that entry exists.
const std::string* field(const std::map<std::string, std::string, std::less<>>& fields,
                         std::string_view name) {
    const auto it = fields.find(name);
    return it == fields.end() || it->second.empty() ? nullptr : &it->second;
}

// Changes only A to Z, whatever the locale, and leaves the bytes of multi-byte UTF-8 characters as
// they are.
std::string asciiLower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string cleanPlatform(std::string_view platform) {
    return asciiLower(cleanDeviceName(platform));
}

}  // namespace

DeviceOffer::DeviceOffer(std::string_view code, std::string_view keyLine, ByteView publicKey,
                         std::string_view name, std::string_view platform, std::int64_t expiresAt)
    : code_(code),
      publicKey_(publicKey.begin(), publicKey.end()),
      name_(cleanDeviceName(name)),
      platform_(cleanPlatform(platform)),
      expiresAt_(expiresAt) {
    // Refuses a code that normalizeLinkCode rejects or would change, so a constructed offer holds
    // the code in its normal form.
    if (normalizeLinkCode(code) != code) fail(DeviceLinkProblem::badCode);
    if (publicKey_.size() != 32) fail(DeviceLinkProblem::corrupted, "x");
    const std::size_t space = keyLine.find(' ');
    const std::string_view type = keyLine.substr(0, space);
    std::string_view base64 =
        space == std::string_view::npos ? std::string_view() : keyLine.substr(space + 1);
    // Drops whatever follows a second space, such as the comment in "ssh-ed25519 AAAA... laptop".
    base64 = base64.substr(0, base64.find(' '));
    auto blob = base64Decode(base64);
    if (!blob) fail(DeviceLinkProblem::corrupted, "k");
    keyLine_ = sshKeyFromBlob(*blob);
    // The line is rebuilt from the blob alone, so the type the caller wrote must match the one the
    // blob yields.
    if (keyLine_.substr(0, keyLine_.find(' ')) != type) fail(DeviceLinkProblem::corrupted, "k");
    keyBlob_ = std::move(*blob);
}

bool DeviceOffer::expired(Clock::time_point now) const {
    // Compared in whole seconds first, so that no expiry, however far, overflows the clock.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(now);
    // An offer is still good at the exact second of expiry: with an expiry of 100, a time of
    // 100.000 passes and 100.001 is expired. The last line decides that by looking for a fraction
    // beyond the whole second.
    if (seconds.time_since_epoch().count() != expiresAt_)
        return seconds.time_since_epoch().count() > expiresAt_;
    return now > seconds;
}

// The parameter names and the version must match what parseUrl and fromFields look for.
std::string DeviceOffer::toUrl() const {
    return "ostrel://device?v=1&c=" + formEncode(code_) + "&k=" + formEncode(b64url(keyBlob_)) +
           "&x=" + formEncode(b64url(publicKey_)) + "&n=" + formEncode(name_) +
           "&p=" + formEncode(platform_) + "&e=" + std::to_string(expiresAt_);
}

std::string DeviceOffer::seal(const LinkSecrets& secrets) const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["k"] = b64url(keyBlob_);
    json["x"] = b64url(publicKey_);
    json["n"] = name_;
    json["p"] = platform_;
    // Written as text, like the other fields, though open() accepts a JSON number here as well.
    json["e"] = std::to_string(expiresAt_);
    const std::string text = json.dump();
    return b64url(LinkSeal::seal(secrets.offerKey(), asBytes(text), asBytes(kOfferAad)));
}

// Shared by both readers. The code is stored unchecked, so callers pass one already in normal
// form. A missing field is reported by name, while one that cannot be decoded is reported without
// it.
DeviceOffer DeviceOffer::fromFields(std::string_view code, const Fields& fields) {
    // The order of these checks decides which field an error names.
    DeviceOffer offer;
    offer.code_ = std::string(code);
    const std::string* x = field(fields, "x");
    if (!x) fail(DeviceLinkProblem::corrupted, "x");
    auto publicKey = unb64url(*x);
    if (!publicKey) fail(DeviceLinkProblem::corrupted);
    const std::string* e = field(fields, "e");
    if (!e) fail(DeviceLinkProblem::corrupted, "e");
    const auto [end, error] = std::from_chars(e->data(), e->data() + e->size(), offer.expiresAt_);
    // The whole text must be a number in range: "12x" stops before the x and is refused, as are an
    // empty tail's opposite cases such as "+5" or a leading space.
    if (error != std::errc() || end != e->data() + e->size()) fail(DeviceLinkProblem::corrupted);
    if (publicKey->size() != 32) fail(DeviceLinkProblem::corrupted, "x");
    offer.publicKey_ = std::move(*publicKey);
    const std::string* k = field(fields, "k");
    if (!k) fail(DeviceLinkProblem::corrupted, "k");
    auto blob = unb64url(*k);
    if (!blob) fail(DeviceLinkProblem::corrupted);
    // Derived from the blob, so there is no separately stated type to compare, unlike in the
    // constructor.
    offer.keyLine_ = sshKeyFromBlob(*blob);
    offer.keyBlob_ = std::move(*blob);
    const std::string* n = field(fields, "n");
    if (!n) fail(DeviceLinkProblem::corrupted, "n");
    offer.name_ = cleanDeviceName(*n);
    const std::string* p = field(fields, "p");
    // The platform is the one field that may be absent; it is then cleaned from an empty string.
    offer.platform_ = cleanPlatform(p ? *p : std::string());
    return offer;
}

DeviceOffer DeviceOffer::parseUrl(std::string_view text, Clock::time_point now) {
    const auto url = parseLinkUrl(text);
    if (!url || url->scheme != "ostrel" || url->host != "device")
        fail(DeviceLinkProblem::notDevice);
    const std::string* version = url->param("v");
    // Tested before the code and the fields, so a link of another version is reported as such and
    // not as damaged.
    if (!version || *version != "1") fail(DeviceLinkProblem::unsupportedVersion);
    const std::string* c = url->param("c");
    const auto code = normalizeLinkCode(c ? *c : std::string());
    if (!code) fail(DeviceLinkProblem::badCode);
    Fields fields;
    for (const auto& [name, value] : url->query) fields.emplace(name, value);  // first one wins
    DeviceOffer offer = fromFields(*code, fields);
    // Comes after the field checks, so a link that is both damaged and out of date is reported as
    // damaged.
    if (offer.expired(now)) fail(DeviceLinkProblem::expired);
    return offer;
}

DeviceOffer DeviceOffer::open(const LinkSecrets& secrets, std::string_view sealed,
                              Clock::time_point now) {
    const auto bytes = unb64url(sealed);
    if (!bytes) fail(DeviceLinkProblem::badPayload);
    const Bytes plaintext = LinkSeal::open(secrets.offerKey(), *bytes, asBytes(kOfferAad));
    const std::string text = asString(plaintext);
    // Checked before parsing, so names and values taken from the JSON start out as valid UTF-8.
    if (!isValidUtf8(text)) fail(DeviceLinkProblem::badPayload);
    const auto json = tryParseBoundedJson(text);
    if (!json || !json->is_object()) fail(DeviceLinkProblem::badPayload);
    // Values that are not strings enter as their JSON text, so an expiry of 1700000000 reads the
    // same with or without quotes.
    Fields fields;
    // Nesting is bounded by the parse, so dump() cannot recurse too deep.
    for (const auto& [name, value] : json->items())
        fields.emplace(name, value.is_string() ? value.get<std::string>() : value.dump());
    // The code comes from the secrets; a "c" inside the payload is ignored.
    DeviceOffer offer = fromFields(secrets.code(), fields);
    if (offer.expired(now)) fail(DeviceLinkProblem::expired);
    return offer;
}

}  // namespace ostrel
