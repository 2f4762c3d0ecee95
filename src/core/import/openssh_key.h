#pragma once

// OpenSSH's own private key files ("-----BEGIN OPENSSH PRIVATE KEY-----", openssh-key-v1),
// read without libssh: libssh 0.10 crashes on the AEAD ciphers, gives one error for a wrong
// passphrase, a missing one and a damaged file, and cannot export the RSA keys it reads
// from these files.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/import/key_parts.h"

namespace ostrel {

// The container of an openssh-key-v1 file, not yet decrypted.
struct OpensshKeyFile {
    std::string cipher;  // "none", "aes256-ctr", "chacha20-poly1305@openssh.com", …
    std::string kdf;     // "none" or "bcrypt"
    Bytes salt;          // bcrypt only
    std::uint32_t rounds = 0;
    Bytes publicBlob;
    Bytes privateSection;  // encrypted unless the cipher is "none"
    Bytes tag;             // the AEAD ciphers' authentication tag

    bool encrypted() const { return cipher != "none"; }
};

// The most bcrypt rounds a file may ask for: ssh-keygen uses 16 (about 0.1 s here), so this
// many take about 15 s; more would tie up a worker for minutes.
inline constexpr std::uint32_t kMaxBcryptRounds = 2048;

// True when the text holds the armour of an OpenSSH private key.
bool isOpensshKeyText(std::string_view text);

// Reads the armour and the container. Throws KeyFormatError for anything it cannot read,
// for a cipher or key derivation it does not know, and for more than one key.
OpensshKeyFile readOpensshKeyFile(std::string_view text);

// Decrypts (when encrypted) and reads the private key: KeyPassphraseRequired when the file
// is encrypted and the passphrase is absent or empty, KeyWrongPassphrase when the check
// bytes or the authentication tag say the passphrase is wrong, KeyFormatError otherwise.
// Runs bcrypt_pbkdf: keep it off the UI thread.
KeyParts decryptOpensshKey(const OpensshKeyFile& file,
                           const std::optional<std::string>& passphrase);

// The private section once decrypted: the two check words, one key, its comment and the
// padding. `encrypted` says how unequal check words are reported.
KeyParts readOpensshPrivateSection(ByteView section, bool encrypted);

}  // namespace ostrel
