#pragma once

// Offers of a new device for the device key tests.

#include <QString>
#include <chrono>
#include <string>

#include "ostrel_core/device_offer.h"

namespace ostrel::test {

// A fixed Ed25519 public key (not anybody's).
inline constexpr char kOfferKeyLine[] =
    "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl";

inline DeviceOffer makeOffer(
    const std::string& name = "Anna $(id) laptop", const std::string& platform = "linux",
    const std::string& keyLine = kOfferKeyLine,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now()) {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    return DeviceOffer(newLinkCode(), keyLine, Bytes(32, 7), name, platform, seconds + 300);
}

}  // namespace ostrel::test
