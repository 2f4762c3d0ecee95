/*
 * Converts bytes to Base64, back again, and to hex, builds length-prefixed fields, and wraps
 * OpenSSL for random bytes, SHA-256, comparison and wiping. The functions share no mutable state;
 * the padded encoder builds on the unpadded one, and randomU32 on randomBytes. A failing random
 * source or digest throws, while malformed Base64 gives nullopt.
 */
#include "ostrel_core/bytes.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <stdexcept>

namespace ostrel {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives -1 outside the alphabet, "=" included, which is how base64Decode refuses padding in the
// middle of a text.
int decodeChar(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string base64EncodeUnpadded(ByteView bytes) {
    std::string out;
    // Rounded up to whole groups of four, which leaves room for the padding: 4 bytes reserve 8
    // characters, of which 6 are filled here.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    // One byte left over fills two characters, the last four bits being zero: 0x4D becomes "TQ".
    // Two bytes fill three characters with two zero bits.
    if (rest == 1) {
        const std::uint32_t v = bytes[i] << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
    } else if (rest == 2) {
        const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
    }
    return out;
}

std::string base64Encode(ByteView bytes) {
    std::string out = base64EncodeUnpadded(bytes);
    while (out.size() % 4 != 0) out += '=';
    return out;
}

std::optional<Bytes> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    // Strips at most two "=". A third stays in the body and fails in decodeChar.
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=')
        ++padding;
    const std::string_view body = text.substr(0, text.size() - padding);
    if (body.size() % 4 == 1) return std::nullopt;

    Bytes out;
    out.reserve(body.size() * 3 / 4);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char c : body) {
        const int value = decodeChar(c);
        if (value < 0) return std::nullopt;
        // Old bits run off the top of the 32-bit buffer without harm: after each pass at most 6
        // low bits are still waiting to be output.
        buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((buffer >> bits) & 0xFF));
        }
    }
    // The bits left over must be zero, or two texts would decode to the same bytes.
    if (bits > 0 && (buffer & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

std::string hexEncode(ByteView bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Most significant byte first: 258 is appended as 00 00 01 02.
void appendU32(Bytes& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 24));
    out.push_back(static_cast<std::uint8_t>(value >> 16));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void appendString(Bytes& out, ByteView bytes) {
    appendU32(out, static_cast<std::uint32_t>(bytes.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
}

Bytes randomBytes(std::size_t count) {
    Bytes out(count);
    // RAND_bytes reports success only with 1. A count of zero skips the call and returns an empty
    // vector.
    if (count > 0 && RAND_bytes(out.data(), static_cast<int>(count)) != 1)
        throw std::runtime_error("secure random source failed");
    return out;
}

std::uint32_t randomU32() {
    const Bytes b = randomBytes(4);
    // Widened before shifting, since a byte would otherwise promote to signed int and 128 or more
    // shifted by 24 would reach the sign bit.
    return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) |
           std::uint32_t(b[3]);
}

Bytes sha256(ByteView bytes) {
    // A SHA-256 digest is 32 bytes long, so the length OpenSSL reports is not used.
    Bytes out(32);
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    return out;
}

bool constantTimeEqual(ByteView a, ByteView b) {
    // A length mismatch returns at once, so only the contents are hidden from timing, not the
    // length.
    if (a.size() != b.size()) return false;
    return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void secureWipe(void* data, std::size_t size) {
    // OPENSSL_cleanse is used because a plain memset on memory about to be freed may be optimised
    // away.
    if (data && size) OPENSSL_cleanse(data, size);
}

}  // namespace ostrel
