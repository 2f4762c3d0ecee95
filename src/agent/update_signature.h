#pragma once

// SHA256SUMS.sig, published beside SHA256SUMS: the standard Base64 of an Ed25519 signature
// over the sums file exactly as it is served, made with the release key that also signs the
// desktop app's update manifest. An update trusts the sums (and through them the builds) only
// when this signature verifies.

#include <string>
#include <string_view>
#include <vector>

namespace ostrel::agent {

// The release keys this build trusts: Base64 of 32-byte Ed25519 public keys.
std::vector<std::string> builtInUpdateKeys();

// True when `signatureText` (whitespace around it allowed) is the Base64 of a 64-byte
// signature that verifies over `document` under one of `keys`; keys that are not the Base64
// of 32 bytes are skipped.
bool signedByTrustedKey(std::string_view document, std::string_view signatureText,
                        const std::vector<std::string>& keys);

}  // namespace ostrel::agent
