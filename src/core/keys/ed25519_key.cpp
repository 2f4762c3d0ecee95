#include "core/keys/ed25519_key.h"

#include <openssl/evp.h>

#include "core/errors/errors.h"
#include "l10n/app_localizations.h"

namespace ostrel {

QString keyStorageText(const AppLocalizations& l10n, KeyStorage storage) {
    switch (storage) {
        case KeyStorage::secureEnclave: return l10n.storageSecureEnclave();
        case KeyStorage::strongBox: return l10n.storageStrongBox();
        case KeyStorage::tee: return l10n.storageTee();
        case KeyStorage::tpm: return l10n.storageTpm();
        case KeyStorage::software: return l10n.storageSoftware();
    }
    return {};
}

Ed25519Key Ed25519Key::generate() {
    Bytes random = randomBytes(32);
    Seed seed;
    std::copy(random.begin(), random.end(), seed.begin());
    secureWipe(random);
    Ed25519Key key = fromSeed(seed);
    secureWipe(seed.data(), seed.size());
    return key;
}

Ed25519Key Ed25519Key::fromSeed(const Seed& seed) {
    EVP_PKEY* pkey =
        EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size());
    if (!pkey) throw OstrelError(QStringLiteral("could not make the device key"));
    PublicKey publicKey{};
    std::size_t length = publicKey.size();
    const bool ok = EVP_PKEY_get_raw_public_key(pkey, publicKey.data(), &length) == 1 &&
                    length == publicKey.size();
    EVP_PKEY_free(pkey);
    if (!ok) throw OstrelError(QStringLiteral("could not make the device key"));
    return Ed25519Key(seed, publicKey);
}

Ed25519Key::~Ed25519Key() {
    secureWipe(seed_.data(), seed_.size());
}

Bytes Ed25519Key::blob() const {
    Bytes out;
    appendString(out, asBytes("ssh-ed25519"));
    appendString(out, public_);
    return out;
}

QString Ed25519Key::authorizedKey(const QString& comment) const {
    return QStringLiteral("ssh-ed25519 ") + QString::fromStdString(base64Encode(blob())) + u' ' +
           comment;
}

SshKey Ed25519Key::identity(const QString& comment) const {
    // libssh has no way to build a key from a raw seed, so write the unencrypted
    // "openssh-key-v1" container that ssh-keygen would write, and import that.
    Bytes privateSection;
    const Bytes check = randomBytes(4);
    privateSection.insert(privateSection.end(), check.begin(), check.end());
    privateSection.insert(privateSection.end(), check.begin(), check.end());
    appendString(privateSection, asBytes("ssh-ed25519"));
    appendString(privateSection, public_);
    Bytes secret(seed_.begin(), seed_.end());
    secret.insert(secret.end(), public_.begin(), public_.end());
    appendString(privateSection, secret);
    secureWipe(secret);
    appendString(privateSection, asBytes(comment.toStdString()));
    for (std::uint8_t pad = 1; privateSection.size() % 8 != 0; ++pad) privateSection.push_back(pad);

    const std::string_view magic("openssh-key-v1\0", 15);
    Bytes container(magic.begin(), magic.end());
    appendString(container, asBytes("none"));  // cipher
    appendString(container, asBytes("none"));  // key derivation
    appendString(container, {});               // key derivation options
    appendU32(container, 1);                   // number of keys
    appendString(container, blob());
    appendString(container, privateSection);
    secureWipe(privateSection);

    std::string body = base64Encode(container);
    secureWipe(container);
    std::string text = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
    for (std::size_t i = 0; i < body.size(); i += 70) text.append(body, i, 70).append(1, '\n');
    text += "-----END OPENSSH PRIVATE KEY-----\n";
    secureWipe(body);

    SshKey key = importPrivateKeyText(text);
    secureWipe(text);
    if (!key) throw OstrelError(QStringLiteral("could not load the device key"));
    return key;
}

}  // namespace ostrel
