#pragma once

// PuTTY's private key files (PPK versions 2 and 3): parsed, MAC-checked and decrypted here.
// Texts are UTF-8.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/import/key_parts.h"
#include "core/keys/ssh_key.h"

namespace ostrel {

// A parsed, not yet decrypted file.
struct Ppk {
    int version = 0;
    std::string algorithm;
    std::map<std::string, std::string> headers;  // a later line with the same name wins
    Bytes publicBlob;
    Bytes privateBlob;  // encrypted when the file is

    ~Ppk() { secureWipe(privateBlob); }

    std::string encryption() const;  // "none" when absent
    bool encrypted() const { return encryption() != "none"; }
    std::string comment() const;  // "" when absent
};

// Argon2 parameters a file may ask for (the memory bound is also PuTTY's own limit).
inline constexpr std::uint64_t kMaxArgon2MemoryKiB = 1024 * 1024;
inline constexpr std::uint64_t kMaxArgon2Passes = 64;
inline constexpr std::uint64_t kMaxArgon2Parallelism = 64;

// True when the text, without leading white space, begins with "PuTTY-User-Key-File-".
bool isPpk(std::string_view text);
// Parses the file (KeyFormatError when it cannot) and says whether it is encrypted.
bool isEncryptedPpk(std::string_view text);
Ppk readPpk(std::string_view text);

// The key pair of a PPK file: KeyPassphraseRequired, KeyWrongPassphrase or KeyFormatError
// when it cannot be had. Version 3 files run Argon2 with the file's parameters: keep it off
// the UI thread.
SshKey parsePpk(std::string_view text, const std::optional<std::string>& passphrase);

// The key in a PPK file's public and decrypted private blobs.
KeyParts ppkKeyParts(const std::string& algorithm, ByteView publicBlob, ByteView privateBlob);

}  // namespace ostrel
