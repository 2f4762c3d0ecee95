#pragma once

// Byte strings and their text forms, shared by the app and the server agent.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline ByteView asBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
inline std::string asString(ByteView bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Standard Base64 (RFC 4648 §4) with "=" padding.
std::string base64Encode(ByteView bytes);
// Standard Base64 without the "=" padding.
std::string base64EncodeUnpadded(ByteView bytes);
// Strict decoding of standard Base64: only the alphabet, padding only at the end and only
// as much as the length needs; no white space. nullopt for anything else.
std::optional<Bytes> base64Decode(std::string_view text);

std::string hexEncode(ByteView bytes);

// The SSH wire forms (RFC 4251 §5): a big-endian uint32, and a string as its length in
// that form followed by its bytes.
void appendU32(Bytes& out, std::uint32_t value);
void appendString(Bytes& out, ByteView bytes);

// Bytes from the operating system's secure random source. Throws std::runtime_error if the
// source fails.
Bytes randomBytes(std::size_t count);
std::uint32_t randomU32();

// SHA-256 digest.
Bytes sha256(ByteView bytes);

// Equal length and equal bytes, in time that does not depend on where they differ (for
// tags, hashes and keys).
bool constantTimeEqual(ByteView a, ByteView b);

// Overwrites memory that held a secret.
void secureWipe(void* data, std::size_t size);
inline void secureWipe(std::string& text) {
    secureWipe(text.data(), text.size());
}
inline void secureWipe(Bytes& bytes) {
    secureWipe(bytes.data(), bytes.size());
}

}  // namespace ostrel
