// Links, sealed payloads and push texts arrive from QR codes, the clipboard, the relay and
// push services: any bytes must give a value or the format's own error, never a crash, and
// what is read must be written back the same.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "ostrel_core/device_offer.h"
#include "ostrel_core/link_crypto.h"
#include "ostrel_core/pairing_url.h"
#include "ostrel_core/push_message.h"
#include "ostrel_core/utf8.h"

using namespace ostrel;

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

const DeviceOffer::Clock::time_point kNow{std::chrono::seconds(1700000000)};

void base64url(const std::string& text) {
    const auto bytes = unb64url(text);
    if (!bytes) return;
    // Strict decoding: one text per byte string, up to the optional padding.
    std::string unpadded = text;
    while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
    check(b64url(*bytes) == unpadded);
}

void pairingCode(const std::string& text) {
    try {
        const PairingUrl code = PairingUrl::parse(text);
        check(!code.addresses.empty() && code.pairingSeed.size() == 32);
        check(code.port >= 1 && code.port <= 65535);
        check(code.fingerprint.starts_with("SHA256:") && !code.user.empty());
        for (const std::string& address : code.addresses) check(!address.empty());
    } catch (const PairingCodeError&) {
    }
}

void deviceLink(const std::string& text) {
    try {
        const DeviceOffer offer = DeviceOffer::parseUrl(text, kNow);
        check(offer.publicKey().size() == 32 && cleanDeviceName(offer.name()) == offer.name());
        check(DeviceOffer::parseUrl(offer.toUrl(), kNow) == offer);
    } catch (const DeviceLinkError&) {
    }
}

void sealed(const std::string& text) {
    static const LinkSecrets secrets("7KQ2MZ9RTV4W");
    static const LinkKeyPair keys = LinkKeyPair::fromPrivateKey(Bytes(32, 0x5A));
    try {
        DeviceOffer::open(secrets, text, kNow);
        __builtin_trap();  // nothing opens without the key
    } catch (const DeviceLinkError&) {
    }
    try {
        decryptFromPhone(keys, secrets, text);
        __builtin_trap();
    } catch (const DeviceLinkError&) {
    }
}

void push(const std::string& text) {
    static const std::string key = b64url(Bytes(32, 0x11));
    if (const auto message = openRaw(std::nullopt, text)) {
        check(isValidUtf8(message->title) && isValidUtf8(message->body));
        check(parsePushJson(text) == message);
    }
    openRaw(key, text);
    openPush(key, text);
}

void names(const std::string& text) {
    const std::string cleaned = cleanDeviceName(text);
    check(isValidUtf8(cleaned) && !cleaned.empty() && cleanDeviceName(cleaned) == cleaned);
    if (const auto code = normalizeLinkCode(text)) check(normalizeLinkCode(*code) == *code);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    base64url(text);
    pairingCode(text);
    deviceLink(text);
    sealed(text);
    push(text);
    names(text);
    return 0;
}
