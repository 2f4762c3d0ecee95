#pragma once

// What a device that wants servers says about itself: its link code, the SSH key it will log
// in with, the X25519 key to seal the servers for, its name and platform, and when the offer
// runs out. It travels in clear as an "ostrel://device" link (QR code), or sealed under the
// code's offer key through the relay mailbox; both roads give the same checked record.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "ostrel_core/bytes.h"
#include "ostrel_core/link_crypto.h"

namespace ostrel {

class DeviceOffer {
public:
    using Clock = std::chrono::system_clock;

    // An offer of this device. `keyLine` is an OpenSSH public key line (a comment after the
    // key is dropped); name and platform are cleaned as when reading. Throws DeviceLinkError:
    // badCode for a code that is not normalised, corrupted for an unusable key.
    DeviceOffer(std::string_view code, std::string_view keyLine, ByteView publicKey,
                std::string_view name, std::string_view platform, std::int64_t expiresAt);

    // The normalised link code.
    const std::string& code() const { return code_; }
    // The key type and the standard Base64 of the key blob, one space between.
    const std::string& keyLine() const { return keyLine_; }
    const Bytes& keyBlob() const { return keyBlob_; }
    // The 32-byte X25519 key that payloads for this device are sealed to.
    const Bytes& publicKey() const { return publicKey_; }
    const std::string& name() const { return name_; }
    // Lower case: "linux" for the desktop, "web" for a browser.
    const std::string& platform() const { return platform_; }
    // Seconds since the Unix epoch.
    std::int64_t expiresAt() const { return expiresAt_; }

    // Only once `now` is past the expiry: at the expiry instant the offer still holds.
    bool expired(Clock::time_point now = Clock::now()) const;

    // "ostrel://device?v=1&c=…&k=…&x=…&n=…&p=…&e=…"
    std::string toUrl() const;
    // The offer fields as compact JSON, sealed under the code's offer key, as base64url.
    std::string seal(const LinkSecrets& secrets) const;

    // Reads a scanned or pasted link. Throws DeviceLinkError: notDevice, unsupportedVersion,
    // badCode, corrupted (with the name of the first bad field where there is one), expired.
    static DeviceOffer parseUrl(std::string_view text, Clock::time_point now = Clock::now());
    // Opens an offer fetched from the mailbox. Throws DeviceLinkError: badPayload when it does
    // not open (a wrong code, changed data), otherwise as parseUrl.
    static DeviceOffer open(const LinkSecrets& secrets, std::string_view sealed,
                            Clock::time_point now = Clock::now());

    bool operator==(const DeviceOffer&) const = default;

private:
    using Fields = std::map<std::string, std::string, std::less<>>;

    DeviceOffer() = default;
    static DeviceOffer fromFields(std::string_view code, const Fields& fields);

    std::string code_;
    std::string keyLine_;
    Bytes keyBlob_;
    Bytes publicKey_;
    std::string name_;
    std::string platform_;
    std::int64_t expiresAt_ = 0;
};

}  // namespace ostrel
