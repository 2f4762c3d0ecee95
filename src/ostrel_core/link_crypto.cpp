/*
 * Derives the secrets behind a link code and seals server lists to a device's X25519 key.
 * LinkSecrets stretches the code into separate values with HKDF. encryptForDevice joins a one-time
 * key pair with the offer's public key; decryptFromPhone reaches the same key from its own private
 * key and the one-time public key at the front of the envelope. Both go through shared, payloadKey
 * and LinkSeal, so a change to salt order, info text or additional data must be made on both
 * sides. The remaining functions check or clean codes, names, base64url text and SSH key blobs.
 */
#include "ostrel_core/link_crypto.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <array>
#include <climits>
#include <memory>
#include <stdexcept>

#include "ostrel_core/bounded_json.h"
#include "ostrel_core/device_offer.h"
#include "ostrel_core/utf8.h"

namespace ostrel {

namespace {

// The HKDF salt of every link code: a fixed text that other implementations share.
constexpr std::string_view kCodeSalt = "kalmor-tessun-q7";
// Both texts end in a space because the link code or mailbox id is appended directly. Sender and
// receiver must use the same bytes, or opening fails with badPayload.
constexpr std::string_view kPayloadInfo = "ostrel-device-v1 payload ";
constexpr std::string_view kPayloadAadPrefix = "ostrel-device-v1 ";
// The length of an AES-256 key; gcm refuses any other.
constexpr std::size_t kKeySize = 32;
// One-time public key, nonce and tag around an empty plaintext.
constexpr std::size_t kMinEnvelope = 32 + 12 + 16;

// These deleters let unique_ptr release the OpenSSL objects on every way out of a function,
// including a throw.
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct KdfFree {
    void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
};
struct KdfCtxFree {
    void operator()(EVP_KDF_CTX* ctx) const { EVP_KDF_CTX_free(ctx); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Wipes a secret byte string when it goes out of scope, also on the way out of an error.
class Wiped {
public:
    // Taken by value and moved in, so a temporary passed here leaves no second buffer with the
    // secret. Passing a named Bytes would leave the caller's copy unwiped.
    explicit Wiped(Bytes bytes) : bytes_(std::move(bytes)) {}
    Wiped(const Wiped&) = delete;
    Wiped& operator=(const Wiped&) = delete;
    ~Wiped() { secureWipe(bytes_); }
    // The reference is good only while this object lives; after that the bytes are wiped.
    const Bytes& get() const { return bytes_; }

private:
    Bytes bytes_;
};

Bytes concat(ByteView a, ByteView b) {
    Bytes out(a.begin(), a.end());
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// HKDF (RFC 5869) with SHA-256; the info text is used as its UTF-8 bytes.
Bytes hkdf(ByteView keyMaterial, ByteView salt, std::string_view info, std::size_t length) {
    std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    // A failed fetch leaves ctx null as well, so the one test below covers both steps.
    std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);
    if (!ctx) throw std::runtime_error("HKDF is not available");
    // A writable array because the OSSL_PARAM constructor takes a char pointer; the size 0 passed
    // with it makes OpenSSL measure the text itself.
    char digest[] = "SHA256";
    // The parameters hold pointers, not copies, so key, salt and info must stay alive until
    // EVP_KDF_derive returns. The const_casts only fit the signatures; the derivation just reads
    // the data.
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(
            OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(keyMaterial.data()), keyMaterial.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT,
                                          const_cast<std::uint8_t*>(salt.data()), salt.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()),
                                          info.size()),
        OSSL_PARAM_construct_end(),
    };
    Bytes out(length);
    if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) {
        // OpenSSL keeps errors in a queue per thread; clearing it stops a later call from picking
        // up this failure.
        ERR_clear_error();
        throw std::runtime_error("HKDF failed");
    }
    return out;
}

// OpenSSL takes only 32 bytes for an X25519 key; another length gives a null key and so the
// corrupted error.
Pkey x25519Private(ByteView scalar) {
    Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, scalar.data(), scalar.size()));
    if (!key) {
        ERR_clear_error();
        throw DeviceLinkError(DeviceLinkProblem::corrupted);
    }
    return key;
}

// X25519 of a 32-byte scalar with the base point.
Bytes scalarBase(ByteView scalar) {
    const Pkey key = x25519Private(scalar);
    Bytes out(32);
    // Goes in as the room in the buffer and comes back as the number of bytes written.
    std::size_t length = out.size();
    if (EVP_PKEY_get_raw_public_key(key.get(), out.data(), &length) != 1 || length != 32) {
        ERR_clear_error();
        throw std::runtime_error("X25519 failed");
    }
    return out;
}

// X25519 key agreement. A peer key of low order gives the all-zero secret, which would make
// the derived key known to anyone: refused as corrupted, whether or not the library refuses.
Bytes shared(ByteView ownPrivate, ByteView peerPublic) {
    const Pkey own = x25519Private(ownPrivate);
    // A public key of the wrong length leaves peer null, which leaves ctx null, and the first test
    // below turns that into corrupted.
    const Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peerPublic.data(),
                                                peerPublic.size()));
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(peer ? EVP_PKEY_CTX_new(own.get(), nullptr)
                                                        : nullptr);
    Bytes out(32);
    std::size_t length = out.size();
    // The operands run left to right in the order OpenSSL needs: initialise, set the peer, derive.
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
        EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
        EVP_PKEY_derive(ctx.get(), out.data(), &length) != 1 || length != 32) {
        ERR_clear_error();
        secureWipe(out);
        throw DeviceLinkError(DeviceLinkProblem::corrupted);
    }
    static constexpr std::array<std::uint8_t, 32> zero{};
    if (constantTimeEqual(out, zero)) throw DeviceLinkError(DeviceLinkProblem::corrupted);
    return out;
}

// AES-256-GCM with a 128-bit tag. Encrypting gives ciphertext ‖ tag; decrypting takes
// ciphertext ‖ tag and gives the plaintext, or badPayload when the tag does not verify (the
// library compares it in constant time) or the arguments are refused.
Bytes gcm(bool encrypt, ByteView key, ByteView nonce, ByteView data, ByteView additionalData) {
    // The one exit for failures. When encrypting, a failure lies on this side and is a
    // runtime_error; when decrypting, it is put down to the data and becomes badPayload.
    const auto refuse = [encrypt]() -> Bytes {
        ERR_clear_error();
        if (encrypt) throw std::runtime_error("AES-GCM encryption failed");
        throw DeviceLinkError(DeviceLinkProblem::badPayload);
    };
    constexpr std::size_t tagSize = 16;
    // The cipher calls take int lengths, so sizes are bounded before the casts. Without the test
    // for short data, the subtraction of the tag size below would wrap round.
    if (key.size() != kKeySize || nonce.size() != 12 || data.size() > INT_MAX / 2 ||
        additionalData.size() > INT_MAX / 2 || (!encrypt && data.size() < tagSize))
        return refuse();
    const ByteView input = encrypt ? data : data.first(data.size() - tagSize);
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data(),
                                  encrypt ? 1 : 0) != 1)
        return refuse();
    // Additional data must go in before the text. The null output pointer marks it as
    // authenticated only, so none of it appears in the result.
    int length = 0;
    if (!additionalData.empty() &&
        EVP_CipherUpdate(ctx.get(), nullptr, &length, additionalData.data(),
                         static_cast<int>(additionalData.size())) != 1)
        return refuse();
    // GCM keeps the length of the text: 2 bytes of plaintext give 2 + 16 = 18 bytes, and those 18
    // give 2 back.
    Bytes out(input.size() + (encrypt ? tagSize : 0));
    int written = 0;
    if (!input.empty() && EVP_CipherUpdate(ctx.get(), out.data(), &written, input.data(),
                                           static_cast<int>(input.size())) != 1) {
        secureWipe(out);
        return refuse();
    }
    if (!encrypt) {
        // The expected tag has to be set before the final call, which does the comparison. It is
        // copied because the control call takes a non-const pointer.
        Bytes tag(data.end() - tagSize, data.end());
        if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, tagSize, tag.data()) != 1)
            return refuse();
    }
    int finalLength = 0;
    // When decrypting, the tag is checked here. The plaintext already stands in out but is
    // unverified until now, so on failure it is wiped and not returned.
    if (EVP_CipherFinal_ex(ctx.get(), out.data() + written, &finalLength) != 1) {
        secureWipe(out);
        return refuse();
    }
    if (encrypt && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, tagSize,
                                       out.data() + input.size()) != 1)
        return refuse();
    return out;
}

// Binds every envelope to one mailbox: a copy put into another one fails the tag check.
Bytes payloadAad(const LinkSecrets& secrets) {
    const std::string text = std::string(kPayloadAadPrefix) + secrets.boxId();
    const ByteView bytes = asBytes(text);
    return Bytes(bytes.begin(), bytes.end());
}

// The key of one envelope; the info text binds it to the link code.
Bytes payloadKey(ByteView sharedSecret, ByteView ephemeralPublic, ByteView receiverPublic,
                 const LinkSecrets& secrets) {
    // One-time key first, receiver's key second. Both sides know the two public keys and must join
    // them in this order to reach the same envelope key.
    const Bytes salt = concat(ephemeralPublic, receiverPublic);
    return hkdf(sharedSecret, salt, std::string(kPayloadInfo) + secrets.code(), kKeySize);
}

// Newline and tab fall under c < 32; an ordinary space is 32 and stays.
bool isDroppedFromName(char32_t c) {
    return c < 32 || c == '"' || c == '\'' || c == '\\' || c == '`' || c == 127 ||
           // C1 controls, which some terminals act on.
           (c >= 0x80 && c <= 0x9F) ||
           // Bidirectional formatting, which can make a name read as something else.
           c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069) ||
           // Line and paragraph separators, which break the one-line authorized_keys entry.
           c == 0x2028 || c == 0x2029;
}

}  // namespace

std::string_view deviceLinkProblemName(DeviceLinkProblem problem) {
    switch (problem) {
        case DeviceLinkProblem::notDevice: return "notDevice";
        case DeviceLinkProblem::unsupportedVersion: return "unsupportedVersion";
        case DeviceLinkProblem::badCode: return "badCode";
        case DeviceLinkProblem::expired: return "expired";
        case DeviceLinkProblem::corrupted: return "corrupted";
        case DeviceLinkProblem::badPayload: return "badPayload";
        case DeviceLinkProblem::gone: return "gone";
        case DeviceLinkProblem::relay: return "relay";
    }
    // Reached only by a value that is none of the enumerators.
    return "unknown";
}

DeviceLinkError::DeviceLinkError(DeviceLinkProblem problem, std::string detail)
    : problem_(problem), detail_(std::move(detail)) {
    // Reads the members because the detail argument has been moved from. The text is
    // "DeviceLinkError(corrupted: k)" with a detail and "DeviceLinkError(gone)" without.
    text_ = "DeviceLinkError(" + std::string(deviceLinkProblemName(problem_));
    if (!detail_.empty()) text_ += ": " + detail_;
    text_ += ')';
}

std::string newLinkCode() {
    // 256 is a multiple of 32, so the low five bits of a random byte are uniform.
    Bytes random = randomBytes(kLinkCodeLength);
    std::string code;
    for (std::uint8_t byte : random) code += kLinkCodeAlphabet[byte & 31];
    secureWipe(random);
    return code;
}

std::optional<std::string> normalizeLinkCode(std::string_view text) {
    std::string code;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto c = nextCodePoint(text, pos);
        if (!c) return std::nullopt;
        if (*c == '-' || isUnicodeWhitespace(*c)) continue;
        // Upper-casing comes before the look-alike swaps so that they catch small letters too: "l"
        // becomes "L" and then "1", "o" becomes "O" and then "0".
        if (*c >= 'a' && *c <= 'z') *c -= 'a' - 'A';
        if (*c == 'O') *c = '0';
        if (*c == 'I' || *c == 'L') *c = '1';
        // The range test must come before the cast: U+0141 cut down to a char would be 0x41 and
        // pass for an "A".
        if (*c >= 128 || kLinkCodeAlphabet.find(static_cast<char>(*c)) == std::string_view::npos)
            return std::nullopt;
        // Tested before appending, so a surplus character refuses the whole text, while dashes or
        // spaces after a full code are still skipped.
        if (code.size() == kLinkCodeLength) return std::nullopt;
        code += static_cast<char>(*c);
    }
    if (code.size() != kLinkCodeLength) return std::nullopt;
    return code;
}

std::string formatLinkCode(std::string_view code) {
    std::string out;
    // "ABCDEFGHJ" becomes "ABCD-EFGH-J"; substr shortens the last group by itself.
    // normalizeLinkCode skips the dashes again.
    for (std::size_t i = 0; i < code.size(); i += 4) {
        if (i > 0) out += '-';
        out += code.substr(i, 4);
    }
    return out;
}

std::string cleanDeviceName(std::string_view name) {
    constexpr int kMaxCodePoints = 64;
    std::string kept;
    int count = 0;
    std::size_t pos = 0;
    // Only kept characters count towards the limit, so dropped ones take no room. The loop relies
    // on nextCodePoint moving pos on even when it yields nothing.
    while (pos < name.size() && count < kMaxCodePoints) {
        const auto c = nextCodePoint(name, pos);
        if (!c || isDroppedFromName(*c)) continue;
        appendUtf8(kept, *c);
        ++count;
    }
    // Trimming follows the cut, so the result can be shorter than 64 characters. A name made only
    // of spaces or dropped characters ends up as "device".
    std::string cleaned = trimWhitespace(kept);
    return cleaned.empty() ? std::string("device") : cleaned;
}

std::string b64url(ByteView bytes) {
    std::string text = base64EncodeUnpadded(bytes);
    for (char& c : text) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    return text;
}

std::optional<Bytes> unb64url(std::string_view text) {
    std::size_t padding = 0;
    while (padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    // Padding is optional but must be right when present: "QQ" and "QQ==" pass, while "QQ=" is
    // refused because its length is not a multiple of four.
    if (padding > 0 && (padding > 2 || text.size() % 4 != 0)) return std::nullopt;
    std::string standard(text.substr(0, text.size() - padding));
    // A single left-over character carries 6 bits, too few for a byte.
    if (standard.size() % 4 == 1) return std::nullopt;
    for (char& c : standard) {
        // The standard signs are refused, so only the URL alphabet is read. This has to precede
        // the swaps, or a "-" just turned into "+" would be refused too.
        if (c == '+' || c == '/') return std::nullopt;
        if (c == '-') c = '+';
        if (c == '_') c = '/';
    }
    while (standard.size() % 4 != 0) standard += '=';
    return base64Decode(standard);
}

LinkSecrets::LinkSecrets(std::string_view code) {
    // An empty optional never equals the code, so this one comparison refuses both malformed codes
    // and those merely not in normal form, such as lower case.
    if (normalizeLinkCode(code) != code) throw DeviceLinkError(DeviceLinkProblem::badCode);
    code_ = std::string(code);
    // A view into code_, which therefore has to be set first and stay unchanged during the
    // derivations.
    const ByteView material = asBytes(code_);
    const ByteView salt = asBytes(kCodeSalt);
    // The different info labels give unrelated outputs from the same code, so knowing the mailbox
    // id does not reveal the other two. As base64url, 16 bytes make 22 characters and 32 bytes
    // make 43.
    const Wiped box(hkdf(material, salt, "box", 16));
    const Wiped auth(hkdf(material, salt, "auth", 32));
    boxId_ = b64url(box.get());
    boxAuth_ = b64url(auth.get());
    offerKey_ = hkdf(material, salt, "offer", kKeySize);
}

LinkSecrets::~LinkSecrets() {
    secureWipe(code_);
    secureWipe(boxAuth_);
    secureWipe(offerKey_);
}

std::string LinkSecrets::authHash() const {
    // The hash is taken over the 43 characters of base64url text, not over the 32 raw bytes;
    // whoever compares it must hash the same form.
    return b64url(sha256Bytes(asBytes(boxAuth_)));
}

LinkKeyPair LinkKeyPair::generate() {
    // The temporary lives until the whole expression is done, so fromPrivateKey has copied the key
    // before it is wiped.
    return fromPrivateKey(Wiped(randomBytes(32)).get());
}

LinkKeyPair LinkKeyPair::fromPrivateKey(ByteView privateKey) {
    if (privateKey.size() != 32) throw DeviceLinkError(DeviceLinkProblem::corrupted);
    // Computed here rather than accepted from the caller, so the two halves of a pair cannot
    // disagree.
    Bytes publicKey = scalarBase(privateKey);
    return LinkKeyPair(Bytes(privateKey.begin(), privateKey.end()), std::move(publicKey));
}

LinkKeyPair::~LinkKeyPair() {
    secureWipe(privateKey_);
}

std::string encryptForDevice(const DeviceOffer& offer, const LinkSecrets& secrets,
                             const nlohmann::ordered_json& payload) {
    if (!payload.is_object()) throw std::invalid_argument("a link payload must be an object");
    // A new pair for each envelope, so sealing the same payload twice uses unrelated keys. The
    // private half is wiped when the function ends; the receiver needs only the public half.
    const LinkKeyPair ephemeral = LinkKeyPair::generate();
    const Wiped secret(shared(ephemeral.privateKey(), offer.publicKey()));
    const Wiped key(payloadKey(secret.get(), ephemeral.publicKey(), offer.publicKey(), secrets));
    // Compact, keys in insertion order; text that is not UTF-8 is a fault of the caller and
    // throws rather than being altered on the way.
    std::string plaintext = payload.dump();
    const Bytes sealed = LinkSeal::seal(key.get(), asBytes(plaintext), payloadAad(secrets));
    secureWipe(plaintext);
    // The layout is one-time public key, nonce, ciphertext, tag. An empty object is 2 bytes of
    // text and gives 32 + 12 + 2 + 16 = 62 bytes, or 83 characters.
    return b64url(concat(ephemeral.publicKey(), sealed));
}

nlohmann::json decryptFromPhone(const LinkKeyPair& keys, const LinkSecrets& secrets,
                                std::string_view envelope) {
    const auto bytes = unb64url(envelope);
    // The minimum of 60 bytes also guarantees that the split at byte 32 stays in range.
    if (!bytes || bytes->size() < kMinEnvelope)
        throw DeviceLinkError(DeviceLinkProblem::badPayload);
    const ByteView all(*bytes);
    const ByteView ephemeralPublic = all.first(32);
    // A one-time key of low order throws corrupted from shared, not badPayload.
    const Wiped secret(shared(keys.privateKey(), ephemeralPublic));
    // Same argument order as in encryptForDevice: the one-time key comes first, although here the
    // second key is our own.
    const Wiped key(payloadKey(secret.get(), ephemeralPublic, keys.publicKey(), secrets));
    // Throws unless the tag verifies, so the parser below only sees text sealed under this key and
    // for this mailbox.
    const Wiped plaintext(LinkSeal::open(key.get(), all.subspan(32), payloadAad(secrets)));
    const std::string_view text(reinterpret_cast<const char*>(plaintext.get().data()),
                                plaintext.get().size());
    if (!isValidUtf8(text)) throw DeviceLinkError(DeviceLinkProblem::badPayload);
    auto parsed = tryParseBoundedJson(text);
    if (!parsed || !parsed->is_object()) throw DeviceLinkError(DeviceLinkProblem::badPayload);
    nlohmann::json json = std::move(*parsed);
    const auto version = json.find("v");
    const auto servers = json.find("servers");
    // The version must be the number 1; the string "1" is refused. Only this outer shape is
    // checked, and the entries of the list are returned as parsed.
    if (version == json.end() || *version != 1 || servers == json.end() || !servers->is_array())
        throw DeviceLinkError(DeviceLinkProblem::badPayload);
    return json;
}

std::string sshKeyFromBlob(ByteView blob) {
    if (blob.size() < 4) throw DeviceLinkError(DeviceLinkProblem::corrupted, "k");
    // An SSH key blob opens with the big-endian length of its type name: 00 00 00 0B, then the 11
    // bytes of "ssh-ed25519".
    const std::uint32_t length = (std::uint32_t(blob[0]) << 24) | (std::uint32_t(blob[1]) << 16) |
                                 (std::uint32_t(blob[2]) << 8) | std::uint32_t(blob[3]);
    // The cap of 64 is tested first, which keeps 4 + length from overflowing and the type name in
    // the error short. The longest admitted name has 34 characters.
    if (length > 64 || blob.size() < 4 + length)
        throw DeviceLinkError(DeviceLinkProblem::corrupted, "k");
    // Bytes outside ASCII are tolerated in the name and shown as U+FFFD in the error.
    std::string type;
    for (std::uint8_t byte : blob.subspan(4, length)) {
        if (byte < 128)
            type += static_cast<char>(byte);
        else
            appendUtf8(type, 0xFFFD);
    }
    static constexpr std::string_view admitted[] = {
        "ssh-ed25519",
        "ecdsa-sha2-nistp256",
        "sk-ssh-ed25519@openssh.com",
        "sk-ecdsa-sha2-nistp256@openssh.com",
    };
    // The name must match in full. The whole blob is encoded, length prefix and type name
    // included, as an OpenSSH key line expects.
    for (std::string_view name : admitted)
        if (type == name) return type + ' ' + base64Encode(blob);
    throw DeviceLinkError(DeviceLinkProblem::corrupted, "key type " + type);
}

Bytes LinkSeal::seal(ByteView key, ByteView plaintext, ByteView additionalData) {
    // The random nonce is also the start of the result. gcm reads it from out before the append
    // below, which may move the buffer.
    Bytes out = randomBytes(kNonceSize);
    const Bytes sealed = gcm(true, key, out, plaintext, additionalData);
    out.insert(out.end(), sealed.begin(), sealed.end());
    return out;
}

Bytes LinkSeal::open(ByteView key, ByteView sealed, ByteView additionalData) {
    // The split below needs a full nonce in front, and gcm needs a full tag behind it; an empty
    // ciphertext between them is allowed.
    if (sealed.size() < kNonceSize + kTagSize) throw DeviceLinkError(DeviceLinkProblem::badPayload);
    return gcm(false, key, sealed.first(kNonceSize), sealed.subspan(kNonceSize), additionalData);
}

}  // namespace ostrel
