/*
 * Wraps libssh's C calls for keys, so that the buffers they hand out are freed and failures
 * surface as OstrelError or a null SshKey. A key enters as text through importPrivateKeyText and
 * leaves through exportPrivateKeyText, while publicKeyBlob gives the bytes that keyTypeOfBlob and
 * fingerprintOfBlob read.
 */
#include "core/keys/ssh_key.h"

#include <cstdlib>

#include "core/errors/errors.h"

namespace ostrel {

namespace {

// With no passphrase callback, libssh would ask on the controlling terminal and block.
int noPassphrase(const char*, char*, size_t, int, int, void*) {
    // A negative result tells libssh that there is no passphrase, so an encrypted key fails to
    // import.
    return -1;
}

struct FreeChar {
    void operator()(char* text) const { ssh_string_free_char(text); }
};

}  // namespace

Bytes publicKeyBlob(ssh_key key) {
    char* raw = nullptr;
    if (ssh_pki_export_pubkey_base64(key, &raw) != SSH_OK || !raw)
        throw OstrelError(QStringLiteral("could not read the public key"));
    std::unique_ptr<char, FreeChar> text(raw);
    auto blob = base64Decode(text.get());
    if (!blob) throw OstrelError(QStringLiteral("could not read the public key"));
    return *blob;
}

QString keyTypeOfBlob(ByteView blob) {
    if (blob.size() < 4) return {};
    // The length is big-endian: 00 00 00 0b is 11, the size of "ssh-ed25519".
    const std::uint32_t length = (std::uint32_t(blob[0]) << 24) | (std::uint32_t(blob[1]) << 16) |
                                 (std::uint32_t(blob[2]) << 8) | std::uint32_t(blob[3]);
    // Subtracting on the right cannot wrap after the size check above, while length + 4 could for
    // a huge length.
    if (length > blob.size() - 4) return {};
    return QString::fromLatin1(reinterpret_cast<const char*>(blob.data() + 4),
                               static_cast<qsizetype>(length));
}

QString fingerprintOfBlob(ByteView blob) {
    return QStringLiteral("SHA256:") + QString::fromStdString(base64EncodeUnpadded(sha256(blob)));
}

SshKey importPrivateKeyText(const std::string& text) {
    ssh_key key = nullptr;
    if (ssh_pki_import_privkey_base64(text.c_str(), nullptr, noPassphrase, nullptr, &key) != SSH_OK)
        return nullptr;
    return SshKey(key);
}

std::string exportPrivateKeyText(ssh_key key) {
    char* raw = nullptr;
    // No callback here: with one, libssh asks it for a passphrase to encrypt with.
    if (ssh_pki_export_privkey_base64(key, nullptr, nullptr, nullptr, &raw) != SSH_OK || !raw)
        throw OstrelError(QStringLiteral("could not export the private key"));
    std::string text(raw);
    // Freeing alone would leave the key text in the heap, so it is overwritten first.
    secureWipe(raw, text.size());
    std::free(raw);
    return text;
}

}  // namespace ostrel
