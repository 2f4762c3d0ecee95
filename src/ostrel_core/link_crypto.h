#pragma once

// Device link cryptography: link codes and what follows from them, X25519 key pairs, and
// the envelope in which one device seals servers for another. Every byte here is read by
// other implementations (the relay, the agent, the browser client): the salt, the info
// texts, the additional data and the encodings must not change.

#include <cstdint>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "ostrel_core/bytes.h"

namespace ostrel {

class DeviceOffer;
struct PushMessage;

// What went wrong while linking devices.
enum class DeviceLinkProblem {
    notDevice,           // a scanned or pasted text is not a device-link URL
    unsupportedVersion,  // a device-link URL of another version
    badCode,             // a device-link URL whose code does not normalise
    expired,             // the offer's expiry time has passed
    corrupted,           // a malformed offer field, an unusable key blob, a zero shared secret
    badPayload,          // sealed data too short, not authentic, or not the expected JSON
    gone,                // the relay no longer knows the mailbox
    relay,               // the relay is unreachable or answered unexpectedly
};

std::string_view deviceLinkProblemName(DeviceLinkProblem problem);

// The one error of the device link. The detail names a field, a relay status or a socket
// message; it never carries a code, a key or a token.
class DeviceLinkError : public std::exception {
public:
    explicit DeviceLinkError(DeviceLinkProblem problem, std::string detail = {});

    DeviceLinkProblem problem() const { return problem_; }
    const std::string& detail() const { return detail_; }
    // "DeviceLinkError(corrupted: x)", or "DeviceLinkError(badPayload)" without a detail.
    const char* what() const noexcept override { return text_.c_str(); }

private:
    DeviceLinkProblem problem_;
    std::string detail_;
    std::string text_;
};

// The 32 symbols of link codes: Crockford's Base32, without I, L, O and U.
inline constexpr std::string_view kLinkCodeAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
inline constexpr std::size_t kLinkCodeLength = 12;

// A fresh code of 12 symbols (60 random bits).
std::string newLinkCode();
// The canonical code of a typed or scanned text (case, spaces and dashes do not matter;
// O reads as 0, I and L as 1), or nullopt when it is not a code.
std::optional<std::string> normalizeLinkCode(std::string_view text);
// Groups of four joined by "-", as shown: "ABCD-EFGH-JKMN".
std::string formatLinkCode(std::string_view code);

// A device name safe to show in a dialog and to put into an authorized_keys comment: no
// control characters, quotes, backslashes, backquotes, bidirectional formatting or line
// separators; at most 64 code points; trimmed; "device" when nothing is left.
std::string cleanDeviceName(std::string_view name);

// Base64 with the URL-safe alphabet and without "=".
std::string b64url(ByteView bytes);
// Strict base64url decoding: padding may be left out, but no "+", "/", white space or
// stray "=", no length that leaves a single character over, and no set bits after the last
// byte. nullopt for anything else.
std::optional<Bytes> unb64url(std::string_view text);

inline Bytes sha256Bytes(ByteView bytes) {
    return sha256(bytes);
}

// Everything that follows from one link code: the relay mailbox, its write credential and
// the key that seals the receiving device's offer. Secret values are wiped on destruction.
class LinkSecrets {
public:
    // `code` must already be normalised; anything else is DeviceLinkError badCode.
    explicit LinkSecrets(std::string_view code);
    LinkSecrets(const LinkSecrets&) = default;
    LinkSecrets& operator=(const LinkSecrets&) = default;
    ~LinkSecrets();

    const std::string& code() const { return code_; }
    // The mailbox id: 16 derived bytes, base64url (22 characters).
    const std::string& boxId() const { return boxId_; }
    // The mailbox write credential: 32 derived bytes, base64url (43 characters).
    const std::string& boxAuth() const { return boxAuth_; }
    // The AES-256 key of the sealed offer.
    const Bytes& offerKey() const { return offerKey_; }
    // base64url of SHA-256 over the text of boxAuth: what the relay is told in advance.
    std::string authHash() const;

private:
    std::string code_;
    std::string boxId_;
    std::string boxAuth_;
    Bytes offerKey_;
};

// An X25519 key pair. The private key is kept exactly as drawn; clamping happens inside
// each scalar multiplication.
class LinkKeyPair {
public:
    static LinkKeyPair generate();
    // The pair of a given 32-byte private key (other implementations' test vectors).
    static LinkKeyPair fromPrivateKey(ByteView privateKey);

    LinkKeyPair(const LinkKeyPair&) = default;
    LinkKeyPair& operator=(const LinkKeyPair&) = default;
    ~LinkKeyPair();

    const Bytes& privateKey() const { return privateKey_; }
    const Bytes& publicKey() const { return publicKey_; }

private:
    LinkKeyPair(Bytes privateKey, Bytes publicKey)
        : privateKey_(std::move(privateKey)), publicKey_(std::move(publicKey)) {}

    Bytes privateKey_;
    Bytes publicKey_;
};

// Seals a JSON payload for the device that made `offer` (only its X25519 key is used):
// base64url of a one-time public key, a nonce, the AES-256-GCM ciphertext and its tag.
std::string encryptForDevice(const DeviceOffer& offer, const LinkSecrets& secrets,
                             const nlohmann::ordered_json& payload);
// Opens an envelope with the receiving device's own key pair. The payload must be an
// object with "v": 1 and a "servers" list; anything else is DeviceLinkError badPayload.
// Read with the peer limits of bounded_json.h; keys come back in sorted order.
nlohmann::json decryptFromPhone(const LinkKeyPair& keys, const LinkSecrets& secrets,
                                std::string_view envelope);

// An OpenSSH public key line ("type base64") from an SSH wire-format key blob. Only the key
// types a device key may have are admitted; anything else is DeviceLinkError corrupted.
std::string sshKeyFromBlob(ByteView blob);

// AES-256-GCM sealed boxes (nonce ‖ ciphertext ‖ tag) for the formats that share them.
// Kept private to those formats: nobody else should pick keys, nonces or additional data.
class LinkSeal {
    friend class DeviceOffer;
    friend std::string encryptForDevice(const DeviceOffer&, const LinkSecrets&,
                                        const nlohmann::ordered_json&);
    friend nlohmann::json decryptFromPhone(const LinkKeyPair&, const LinkSecrets&,
                                           std::string_view);
    friend std::optional<PushMessage> openPush(std::string_view, std::string_view);

    static constexpr std::size_t kNonceSize = 12;
    static constexpr std::size_t kTagSize = 16;

    // A fresh nonce, then the ciphertext and tag of `plaintext` under the 32-byte key.
    static Bytes seal(ByteView key, ByteView plaintext, ByteView additionalData);
    // The plaintext of a sealed box; DeviceLinkError badPayload when it is too short, the
    // tag does not verify or the cipher refuses the arguments.
    static Bytes open(ByteView key, ByteView sealed, ByteView additionalData);
};

}  // namespace ostrel
