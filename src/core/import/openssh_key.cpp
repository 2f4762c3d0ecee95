#include "core/import/openssh_key.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>

#include "core/keys/key_errors.h"
#include "ostrel_core/bcrypt_pbkdf.h"

namespace ostrel {

namespace {

constexpr std::string_view kBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
constexpr std::string_view kEnd = "-----END OPENSSH PRIVATE KEY-----";
constexpr std::string_view kMagic{"openssh-key-v1\0", 15};

enum class Mode { none, ctr, cbc, gcm, chachaPoly };

struct Cipher {
    std::string_view name;
    Mode mode;
    std::size_t keyLength;
    std::size_t ivLength;
    std::size_t blockSize;
    std::size_t tagLength;
    const EVP_CIPHER* (*evp)();
};

// The ciphers OpenSSH writes private keys with (ssh-keygen -Z).
const Cipher kCiphers[] = {
    {"none", Mode::none, 0, 0, 8, 0, nullptr},
    {"aes128-ctr", Mode::ctr, 16, 16, 16, 0, EVP_aes_128_ctr},
    {"aes192-ctr", Mode::ctr, 24, 16, 16, 0, EVP_aes_192_ctr},
    {"aes256-ctr", Mode::ctr, 32, 16, 16, 0, EVP_aes_256_ctr},
    {"aes128-cbc", Mode::cbc, 16, 16, 16, 0, EVP_aes_128_cbc},
    {"aes192-cbc", Mode::cbc, 24, 16, 16, 0, EVP_aes_192_cbc},
    {"aes256-cbc", Mode::cbc, 32, 16, 16, 0, EVP_aes_256_cbc},
    {"3des-cbc", Mode::cbc, 24, 8, 8, 0, EVP_des_ede3_cbc},
    {"aes128-gcm@openssh.com", Mode::gcm, 16, 12, 16, 16, EVP_aes_128_gcm},
    {"aes256-gcm@openssh.com", Mode::gcm, 32, 12, 16, 16, EVP_aes_256_gcm},
    {"chacha20-poly1305@openssh.com", Mode::chachaPoly, 64, 0, 8, 16, EVP_chacha20},
};

[[noreturn]] void formatError(const QString& detail) {
    throw KeyFormatError(detail);
}

const Cipher& cipherNamed(const std::string& name) {
    for (const Cipher& cipher : kCiphers)
        if (cipher.name == name) return cipher;
    formatError(QStringLiteral("cipher ") + shownValue(name));
}

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

CipherCtx newCipherCtx() {
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) throw std::bad_alloc();
    return ctx;
}

// Raw stream or block decryption, no padding.
bool decryptRaw(const EVP_CIPHER* evp, ByteView key, ByteView iv, ByteView in, Bytes& out) {
    CipherCtx ctx = newCipherCtx();
    out.resize(in.size() + 32);
    int length = 0;
    int last = 0;
    const bool ok = EVP_DecryptInit_ex(ctx.get(), evp, nullptr, key.data(), iv.data()) == 1 &&
                    EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
                    EVP_DecryptUpdate(ctx.get(), out.data(), &length, in.data(),
                                      static_cast<int>(in.size())) == 1 &&
                    EVP_DecryptFinal_ex(ctx.get(), out.data() + length, &last) == 1;
    out.resize(ok ? static_cast<std::size_t>(length + last) : 0);
    return ok;
}

// AES-GCM as OpenSSH uses it for key files: the whole 12-byte IV from the key derivation,
// no additional data, the tag after the ciphertext. False when the tag does not match.
bool decryptGcm(const EVP_CIPHER* evp, ByteView key, ByteView iv, ByteView in, ByteView tag,
                Bytes& out) {
    CipherCtx ctx = newCipherCtx();
    out.resize(in.size() + 16);
    int length = 0;
    int last = 0;
    Bytes tagCopy(tag.begin(), tag.end());
    const bool ok = EVP_DecryptInit_ex(ctx.get(), evp, nullptr, nullptr, nullptr) == 1 &&
                    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN,
                                        static_cast<int>(iv.size()), nullptr) == 1 &&
                    EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), iv.data()) == 1 &&
                    EVP_DecryptUpdate(ctx.get(), out.data(), &length, in.data(),
                                      static_cast<int>(in.size())) == 1 &&
                    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG,
                                        static_cast<int>(tagCopy.size()), tagCopy.data()) == 1 &&
                    EVP_DecryptFinal_ex(ctx.get(), out.data() + length, &last) == 1;
    out.resize(ok ? static_cast<std::size_t>(length + last) : 0);
    return ok;
}

// ChaCha20 of the original construction (64-bit nonce, 64-bit block counter) through
// OpenSSL's RFC 7539 cipher: its 16-byte IV is the counter word followed by the rest of
// the state, so the 64-bit counter and the zero nonce fit.
bool chacha20(ByteView key, std::uint32_t counter, ByteView in, std::uint8_t* out) {
    std::uint8_t iv[16] = {};
    iv[0] = static_cast<std::uint8_t>(counter);
    iv[1] = static_cast<std::uint8_t>(counter >> 8);
    iv[2] = static_cast<std::uint8_t>(counter >> 16);
    iv[3] = static_cast<std::uint8_t>(counter >> 24);
    CipherCtx ctx = newCipherCtx();
    int length = 0;
    return EVP_DecryptInit_ex(ctx.get(), EVP_chacha20(), nullptr, key.data(), iv) == 1 &&
           EVP_DecryptUpdate(ctx.get(), out, &length, in.data(), static_cast<int>(in.size())) == 1;
}

// chacha20-poly1305@openssh.com with sequence number 0, as for key files: the Poly1305 key
// is the first keystream block of the main key (the first 32 bytes), the tag covers the
// ciphertext, and the data is decrypted from block 1 on. The second key only encrypts
// packet lengths, which key files do not have.
bool decryptChachaPoly(ByteView key, ByteView in, ByteView tag, Bytes& out) {
    const ByteView mainKey = key.first(32);
    std::uint8_t zeros[32] = {};
    std::uint8_t polyKey[32];
    if (!chacha20(mainKey, 0, ByteView(zeros, 32), polyKey)) return false;

    std::unique_ptr<EVP_MAC, decltype(&EVP_MAC_free)> mac(
        EVP_MAC_fetch(nullptr, "POLY1305", nullptr), EVP_MAC_free);
    if (!mac) return false;
    std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> ctx(EVP_MAC_CTX_new(mac.get()),
                                                                  EVP_MAC_CTX_free);
    std::uint8_t expected[16];
    std::size_t expectedLength = 0;
    const bool macOk = ctx && EVP_MAC_init(ctx.get(), polyKey, sizeof polyKey, nullptr) == 1 &&
                       EVP_MAC_update(ctx.get(), in.data(), in.size()) == 1 &&
                       EVP_MAC_final(ctx.get(), expected, &expectedLength, sizeof expected) == 1;
    secureWipe(polyKey, sizeof polyKey);
    if (!macOk || expectedLength != 16 || !constantTimeEqual(ByteView(expected, 16), tag))
        return false;
    out.resize(in.size());
    return chacha20(mainKey, 1, in, out.data());
}

std::optional<Bytes> decodeArmour(std::string_view text) {
    const std::size_t begin = text.find(kBegin);
    if (begin == std::string_view::npos) return std::nullopt;
    const std::size_t bodyStart = begin + kBegin.size();
    const std::size_t end = text.find(kEnd, bodyStart);
    if (end == std::string_view::npos) return std::nullopt;
    std::string body;
    body.reserve(end - bodyStart);
    for (char c : text.substr(bodyStart, end - bodyStart))
        if (c != '\n' && c != '\r' && c != ' ' && c != '\t') body.push_back(c);
    auto decoded = base64Decode(body);
    secureWipe(body);
    return decoded;
}

}  // namespace

bool isOpensshKeyText(std::string_view text) {
    return text.find(kBegin) != std::string_view::npos;
}

OpensshKeyFile readOpensshKeyFile(std::string_view text) {
    std::optional<Bytes> container = decodeArmour(text);
    if (!container) formatError(QStringLiteral("damaged file"));
    struct Wipe {
        Bytes& bytes;
        ~Wipe() { secureWipe(bytes); }
    } wipe{*container};

    if (container->size() < kMagic.size() ||
        !std::equal(kMagic.begin(), kMagic.end(), container->begin()))
        formatError(QStringLiteral("not an OpenSSH key"));
    WireReader reader(ByteView(*container).subspan(kMagic.size()));

    OpensshKeyFile file;
    file.cipher = reader.text();
    file.kdf = reader.text();
    const Cipher& cipher = cipherNamed(file.cipher);
    const ByteView kdfOptions = reader.string();
    if (file.encrypted()) {
        if (file.kdf != "bcrypt")
            formatError(QStringLiteral("key derivation ") + shownValue(file.kdf));
        WireReader options(kdfOptions);
        const ByteView salt = options.string();
        file.salt.assign(salt.begin(), salt.end());
        file.rounds = options.u32();
        if (file.salt.empty()) formatError(QStringLiteral("damaged file"));
        if (file.rounds == 0 || file.rounds > kMaxBcryptRounds)
            formatError(QStringLiteral("bcrypt rounds ") + QString::number(file.rounds));
    }
    const std::uint32_t keys = reader.u32();
    if (keys != 1) formatError(QStringLiteral("%1 keys in one file").arg(keys));
    const ByteView publicBlob = reader.string();
    file.publicBlob.assign(publicBlob.begin(), publicBlob.end());

    const ByteView section = reader.string();
    if (section.size() < cipher.blockSize || section.size() % cipher.blockSize != 0)
        formatError(QStringLiteral("damaged file"));
    file.privateSection.assign(section.begin(), section.end());
    const ByteView tag = reader.bytes(cipher.tagLength);
    file.tag.assign(tag.begin(), tag.end());
    if (reader.remaining() != 0) formatError(QStringLiteral("damaged file"));
    return file;
}

KeyParts decryptOpensshKey(const OpensshKeyFile& file,
                           const std::optional<std::string>& passphrase) {
    if (!file.encrypted()) return readOpensshPrivateSection(file.privateSection, false);
    if (!passphrase || passphrase->empty()) throw KeyPassphraseRequired();

    const Cipher& cipher = cipherNamed(file.cipher);
    Bytes keyIv(cipher.keyLength + cipher.ivLength);
    bcryptPbkdf(asBytes(*passphrase), file.salt, file.rounds, keyIv);
    const ByteView key = ByteView(keyIv).first(cipher.keyLength);
    const ByteView iv = ByteView(keyIv).subspan(cipher.keyLength);

    Bytes plain;
    bool ok = false;
    switch (cipher.mode) {
        case Mode::none: break;
        case Mode::ctr:
        case Mode::cbc: ok = decryptRaw(cipher.evp(), key, iv, file.privateSection, plain); break;
        case Mode::gcm:
            ok = decryptGcm(cipher.evp(), key, iv, file.privateSection, file.tag, plain);
            break;
        case Mode::chachaPoly:
            ok = decryptChachaPoly(key, file.privateSection, file.tag, plain);
            break;
    }
    secureWipe(keyIv);
    ERR_clear_error();
    // The AEAD ciphers fail on a wrong passphrase; the others show it in the check words.
    if (!ok) {
        secureWipe(plain);
        throw KeyWrongPassphrase();
    }
    try {
        KeyParts parts = readOpensshPrivateSection(plain, true);
        secureWipe(plain);
        return parts;
    } catch (...) {
        secureWipe(plain);
        throw;
    }
}

KeyParts readOpensshPrivateSection(ByteView section, bool encrypted) {
    WireReader reader(section);
    const std::uint32_t check1 = reader.u32();
    const std::uint32_t check2 = reader.u32();
    if (check1 != check2) {
        if (encrypted) throw KeyWrongPassphrase();
        formatError(QStringLiteral("damaged file"));
    }
    const std::string type = reader.text();
    KeyParts parts = readOpensshKeyFields(type, reader);
    parts.comment = reader.text();
    // The padding is 1, 2, 3, … up to the cipher's block size.
    const ByteView padding = reader.rest();
    for (std::size_t i = 0; i < padding.size(); ++i)
        if (padding[i] != static_cast<std::uint8_t>(i + 1))
            formatError(QStringLiteral("damaged file"));
    return parts;
}

}  // namespace ostrel
