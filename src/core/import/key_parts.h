#pragma once

// The private half of a key as the key file readers find it, and how it becomes a libssh
// key. Every reader (PuTTY, openssh-key-v1, PEM) ends here, so every key is checked the
// same way and libssh only ever reads texts we wrote ourselves: an unencrypted
// openssh-key-v1 text for Ed25519 (libssh cannot use a PKCS#8 Ed25519 key), a PKCS#8 PEM
// with all CRT parameters for RSA and ECDSA (so the key store can export it again).

#include <cstdint>
#include <string>

#include "core/keys/ssh_key.h"
#include "ostrel_core/bytes.h"

#include <openssl/types.h>

namespace ostrel {

// SSH wire encoding (RFC 4251): 32-bit big-endian lengths and counts, strings, mpints.
// Reading past the end throws KeyFormatError "truncated".
class WireReader {
public:
    explicit WireReader(ByteView data) : data_(data) {}

    std::uint32_t u32();
    ByteView string();
    std::string text() { return asString(string()); }
    // A non-negative mpint, without its leading zero byte. Negative numbers are refused.
    ByteView mpint();
    ByteView bytes(std::size_t count);

    std::size_t remaining() const { return data_.size() - pos_; }
    ByteView rest() const { return data_.subspan(pos_); }

private:
    ByteView data_;
    std::size_t pos_ = 0;
};

// Wipes a secret when the scope ends, however it ends.
template <class T>
class WipeOnExit {
public:
    explicit WipeOnExit(T& secret) : secret_(secret) {}
    ~WipeOnExit() { secureWipe(secret_); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    T& secret_;
};

// An mpint from unsigned big-endian bytes (leading zeros dropped, a zero byte added when
// the top bit is set).
void appendMpint(Bytes& out, ByteView unsignedBytes);

struct KeyParts {
    KeyParts() = default;
    KeyParts(KeyParts&&) = default;
    KeyParts& operator=(KeyParts&&) = default;
    ~KeyParts();

    std::string type;  // SSH algorithm name, e.g. "ssh-ed25519"
    std::string comment;
    // ssh-ed25519: the 32-byte public key and the 32-byte seed.
    // ecdsa-sha2-*: the curve name ("nistp256"), the public point and the private scalar.
    Bytes publicKey;
    Bytes secret;
    std::string curve;
    // ssh-rsa, unsigned big-endian. The CRT parameters are worked out again from d, p, q.
    Bytes n, e, d, p, q;
};

// A name or number from a file as an error text shows it: at most 40 characters, so that
// a purpose-made file cannot fill an error with whatever it holds.
QString shownValue(std::string_view value);

// The SSH algorithm names we can log in with.
bool isSupportedKeyType(const std::string& type);

// The fields of one private key in the order openssh-key-v1 and PuTTY's wire blobs keep
// them after the type name: reads `type`'s fields from `reader`. Throws KeyFormatError
// "key type " + type for any other type.
KeyParts readOpensshKeyFields(const std::string& type, WireReader& reader);

// The parts of a key that OpenSSL read (from PEM or PKCS#8).
KeyParts keyPartsFromEvp(EVP_PKEY* key);

// Checks that the parts are one consistent key (the public half follows from the private
// half) and gives it as a libssh key. Throws KeyFormatError.
SshKey keyPairFromParts(const KeyParts& parts);

}  // namespace ostrel
