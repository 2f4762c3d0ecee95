#pragma once

// bcrypt_pbkdf, the key derivation of OpenSSH's "openssh-key-v1" private key files (as in
// OpenBSD's libutil): PBKDF2-like rounds over a Blowfish-based hash of SHA-512 digests.
// OpenSSL does not have it.

#include <cstdint>

#include "ostrel_core/bytes.h"

namespace ostrel {

// Fills `out` from the passphrase and salt with `rounds` rounds. Throws
// std::invalid_argument for an empty passphrase, salt or output, an output longer than
// 1024 bytes, or zero rounds (OpenSSH refuses the same). Slow by design: keep it off the UI
// thread.
void bcryptPbkdf(ByteView passphrase, ByteView salt, std::uint32_t rounds,
                 std::span<std::uint8_t> out);

}  // namespace ostrel
