/*
 * Verifies a document's detached Ed25519 signature against Base64 public keys, which
 * builtInUpdateKeys cuts from a list fixed at compile time, and accepts it as soon as one key
 * fits.
 */
#include "agent/update_signature.h"

#include <openssl/evp.h>

#include <memory>

#include "ostrel_core/bytes.h"

namespace ostrel::agent {

namespace {

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view space = " \t\r\n";
    const std::size_t first = text.find_first_not_of(space);
    // For blank text both searches give npos, and substr would throw on such a start.
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

bool verifies(std::string_view document, const Bytes& signature, const Bytes& key) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> publicKey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!publicKey || !context) return false;
    // No digest is named because Ed25519 hashes the message itself; OpenSSL wants a null type
    // here.
    if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, publicKey.get()) != 1) return false;
    // The result is 0 for a mismatch and may be negative for other errors, so it is compared with
    // 1 rather than used as a truth value.
    return EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                            reinterpret_cast<const unsigned char*>(document.data()), document.size()) == 1;
}

}  // namespace

std::vector<std::string> builtInUpdateKeys() {
    std::vector<std::string> keys;
    std::string_view list = OSTREL_UPDATE_KEYS;
    while (!list.empty()) {
        const std::size_t end = list.find(';');
        if (const std::string_view key = trimmed(list.substr(0, end)); !key.empty()) keys.emplace_back(key);
        // Without a further ';' the rest becomes empty and ends the loop. "a; ;b" gives "a" and
        // "b", the blank entry being dropped.
        list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
    }
    return keys;
}

bool signedByTrustedKey(std::string_view document, std::string_view signatureText,
                        const std::vector<std::string>& keys) {
    const auto signature = base64Decode(trimmed(signatureText));
    if (!signature || signature->size() != 64) return false;
    for (const std::string& text : keys) {
        const auto key = base64Decode(trimmed(text));
        if (key && key->size() == 32 && verifies(document, *signature, *key)) return true;
    }
    return false;
}

}  // namespace ostrel::agent
