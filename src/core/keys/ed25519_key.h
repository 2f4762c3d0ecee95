#pragma once

// This installation's own SSH key: Ed25519, made from a 32-byte seed on first start.

#include <QString>
#include <array>
#include <cstdint>

#include "core/keys/ssh_key.h"
#include "ostrel_core/bytes.h"

namespace ostrel {

// Where a device key's private half lives; the desktop has no secure hardware.
enum class KeyStorage { secureEnclave, strongBox, tee, tpm, software };

class AppLocalizations;
QString keyStorageText(const AppLocalizations& l10n, KeyStorage storage);

class Ed25519Key {
public:
    using Seed = std::array<std::uint8_t, 32>;
    using PublicKey = std::array<std::uint8_t, 32>;

    // A new key from 32 bytes of the secure random source.
    static Ed25519Key generate();
    // The key of a seed (RFC 8032 key derivation).
    static Ed25519Key fromSeed(const Seed& seed);

    Ed25519Key(const Ed25519Key&) = default;
    Ed25519Key& operator=(const Ed25519Key&) = default;
    ~Ed25519Key();

    const Seed& seed() const { return seed_; }
    const PublicKey& publicKey() const { return public_; }
    KeyStorage storage() const { return KeyStorage::software; }

    // The identity libssh logs in with.
    SshKey identity(const QString& comment = QStringLiteral("ostrel-ssh")) const;
    // "ssh-ed25519 " + Base64 of the public key blob + " " + comment.
    QString authorizedKey(const QString& comment = QStringLiteral("ostrel-ssh")) const;
    // The public key in SSH wire encoding (51 bytes).
    Bytes blob() const;

private:
    Ed25519Key(const Seed& seed, const PublicKey& publicKey) : seed_(seed), public_(publicKey) {}

    Seed seed_;
    PublicKey public_;
};

}  // namespace ostrel
