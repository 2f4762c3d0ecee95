#pragma once

// The slow hash of an app PIN or password: Argon2id, version 0x13, parallelism 1.

#include <QByteArray>

#include "ostrel_core/bytes.h"

namespace ostrel {

struct PinParams {
    std::uint32_t m = 65536;  // memory in KiB
    std::uint32_t t = 2;      // passes
    bool operator==(const PinParams&) const = default;
};

inline constexpr std::size_t kPinSaltSize = 16;
inline constexpr std::size_t kPinHashSize = 32;

// Blocking and slow (64 MiB, a noticeable fraction of a second): never on the UI thread.
// Throws std::runtime_error when Argon2 fails (out of memory, say).
Bytes derivePinHash(const QByteArray& utf8, ByteView salt, PinParams params);

}  // namespace ostrel
