#include "core/import/key_files.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <QFile>
#include <QFileInfo>
#include <cstring>
#include <memory>
#include <typeinfo>

#include "core/async/background.h"
#include "core/diag/diag.h"
#include "core/errors/type_name.h"
#include "core/import/openssh_key.h"
#include "core/import/ppk.h"
#include "core/keys/key_errors.h"
#include "l10n/app_localizations.h"

namespace ostrel {

namespace {

constexpr std::string_view kEncryptedPkcs8 = "-----BEGIN ENCRYPTED PRIVATE KEY-----";
constexpr std::string_view kPemEncrypted = "Proc-Type: 4,ENCRYPTED";

bool isPemEncrypted(std::string_view text) {
    return text.find(kEncryptedPkcs8) != std::string_view::npos ||
           text.find(kPemEncrypted) != std::string_view::npos;
}

// What people pick by mistake: the public half.
bool isPublicKeyText(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' ||
                             text.front() == '\n'))
        text.remove_prefix(1);
    return text.starts_with("ssh-") || text.starts_with("ecdsa-sha2-") || text.starts_with("sk-") ||
           text.starts_with("---- BEGIN SSH2 PUBLIC KEY") ||
           text.starts_with("-----BEGIN PUBLIC KEY-----");
}

struct PassphraseSource {
    const std::optional<std::string>* passphrase;
};

// OpenSSL asks here for a PEM passphrase. Without an answer it would prompt on the terminal.
int pemPassphrase(char* buffer, int size, int, void* user) {
    const auto* source = static_cast<const PassphraseSource*>(user);
    if (!source->passphrase->has_value()) return -1;
    const std::string& passphrase = **source->passphrase;
    if (passphrase.size() > static_cast<std::size_t>(size)) return -1;
    std::memcpy(buffer, passphrase.data(), passphrase.size());
    return static_cast<int>(passphrase.size());
}

// PEM and PKCS#8 files, read by OpenSSL (as libssh would), then built like every other key:
// libssh itself reads a PKCS#8 Ed25519 key into something it cannot use.
SshKey parsePem(std::string_view text, const std::optional<std::string>& passphrase) {
    const bool encrypted = isPemEncrypted(text);
    if (encrypted && (!passphrase || passphrase->empty())) throw KeyPassphraseRequired();
    const std::optional<std::string> none;
    PassphraseSource source{encrypted ? &passphrase : &none};

    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), BIO_free);
    if (!bio) throw std::bad_alloc();
    ERR_clear_error();
    EVP_PKEY* raw = PEM_read_bio_PrivateKey(bio.get(), nullptr, pemPassphrase, &source);
    const unsigned long error = ERR_peek_last_error();
    ERR_clear_error();
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(raw, EVP_PKEY_free);
    if (!pkey) {
        if (ERR_GET_LIB(error) == ERR_LIB_PEM && ERR_GET_REASON(error) == PEM_R_NO_START_LINE)
            throw KeyFormatError(QStringLiteral("no key in file"));
        if (encrypted) throw KeyWrongPassphrase();
        throw KeyFormatError(QStringLiteral("unreadable key"));
    }
    const KeyParts parts = keyPartsFromEvp(pkey.get());
    return keyPairFromParts(parts);
}

SshKey parseOpenssh(std::string_view text, const std::optional<std::string>& passphrase) {
    const OpensshKeyFile file = readOpensshKeyFile(text);
    const KeyParts parts = decryptOpensshKey(file, passphrase);
    SshKey key = keyPairFromParts(parts);
    if (publicKeyBlob(key.get()) != file.publicBlob)
        throw KeyFormatError(QStringLiteral("public key does not match"));
    return key;
}

SshKey parseText(std::string_view text, const std::optional<std::string>& passphrase) {
    if (isPpk(text)) return parsePpk(text, passphrase);
    if (isOpensshKeyText(text)) return parseOpenssh(text, passphrase);
    if (text.find("-----BEGIN ") != std::string_view::npos && !isPublicKeyText(text))
        return parsePem(text, passphrase);
    if (isPublicKeyText(text)) throw KeyFormatError(QStringLiteral("public key only"));
    throw KeyFormatError(QStringLiteral("no key in file"));
}

bool textIsEncrypted(std::string_view text) {
    if (isPpk(text)) return isEncryptedPpk(text);
    if (isOpensshKeyText(text)) return readOpensshKeyFile(text).encrypted();
    return isPemEncrypted(text);
}

// Secret copies in UTF-8, wiped when done.
struct Utf8Secret {
    explicit Utf8Secret(const QString& text) : value(text.toStdString()) {}
    ~Utf8Secret() { secureWipe(value); }
    Utf8Secret(const Utf8Secret&) = delete;
    Utf8Secret& operator=(const Utf8Secret&) = delete;
    std::string value;
};

}  // namespace

QString keyFileText(const QByteArray& bytes) {
    return QString::fromUtf8(bytes);
}

bool isEncryptedKeyFile(const QString& text) {
    const Utf8Secret utf8(text);
    try {
        return textIsEncrypted(utf8.value);
    } catch (const KeyFormatError&) {
        throw;
    } catch (...) {
        throw KeyFormatError(keyImportErrorText(englishTexts(), std::current_exception()));
    }
}

SshKey parsePrivateKeyFile(const QString& text, const std::optional<QString>& passphrase) {
    const Utf8Secret utf8(text);
    std::optional<std::string> secret;
    if (passphrase) secret = passphrase->toStdString();
    try {
        SshKey key = parseText(utf8.value, secret);
        if (secret) secureWipe(*secret);
        return key;
    } catch (...) {
        if (secret) secureWipe(*secret);
        throw;
    }
}

QString keyFingerprint(ssh_key pair) {
    return fingerprintOfBlob(publicKeyBlob(pair));
}

Task<SshKey> readKeyFile(QString text, PassphrasePrompt ask) {
    if (!isEncryptedKeyFile(text)) {
        auto parse = [text] { return parsePrivateKeyFile(text, std::nullopt); };
        co_return co_await runInBackground(std::move(parse));
    }
    // Without a passphrase no key derivation runs, but a file that can never be opened
    // (an unknown cipher, Argon2 asking for too much) says so before anybody is asked.
    try {
        co_return parsePrivateKeyFile(text, std::nullopt);
    } catch (const KeyPassphraseRequired&) {
    }
    bool wrongBefore = false;
    while (true) {
        std::optional<QString> passphrase = co_await ask(wrongBefore);
        if (!passphrase) co_return SshKey();
        auto parse = [text, passphrase]() mutable {
            try {
                SshKey key = parsePrivateKeyFile(text, passphrase);
                passphrase->fill(QChar(0));
                return key;
            } catch (...) {
                passphrase->fill(QChar(0));
                throw;
            }
        };
        passphrase->fill(QChar(0));
        try {
            co_return co_await runInBackground(std::move(parse));
        } catch (const KeyWrongPassphrase&) {
        } catch (const KeyPassphraseRequired&) {
            // An empty answer: ask again rather than give up on the file.
        }
        wrongBefore = true;
    }
}

QByteArray readKeyFileBytes(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists())
        throw FileError(QStringLiteral("could not read %1: no such file").arg(info.fileName()));
    if (!info.isFile()) throw KeyFormatError(QStringLiteral("not a regular file"));
    if (info.size() > kMaxKeyFileSize) throw KeyFormatError(QStringLiteral("larger than 1 MiB"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileError(
            QStringLiteral("could not read %1: %2").arg(info.fileName(), file.errorString()));
    // The size may have changed since it was looked at.
    QByteArray bytes = file.read(kMaxKeyFileSize + 1);
    if (file.error() != QFileDevice::NoError)
        throw FileError(
            QStringLiteral("could not read %1: %2").arg(info.fileName(), file.errorString()));
    if (bytes.size() > kMaxKeyFileSize) {
        bytes.fill('\0');
        throw KeyFormatError(QStringLiteral("larger than 1 MiB"));
    }
    return bytes;
}

QString keyNameForPath(const QString& path) {
    QString name = path.section(u'/', -1).section(u'\\', -1);
    if (name.endsWith(QStringLiteral(".ppk"))) name.chop(4);
    return name;
}

QString keyImportErrorText(const AppLocalizations& l10n, const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const OstrelError& e) {
        // Our own errors name what went wrong, never the input.
        return e.text(l10n);
    } catch (const std::exception& e) {
        return typeName(typeid(e));
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

Task<KeyImportResult> importKeyFromPath(KeyStore* keys, QString path, PassphrasePrompt ask) {
    std::exception_ptr failure;
    try {
        auto read = [path] { return readKeyFileBytes(path); };
        QByteArray bytes = co_await runInBackground(std::move(read));
        const QString text = keyFileText(bytes);
        bytes.fill('\0');
        SshKey pair = co_await readKeyFile(text, std::move(ask));
        if (!pair) co_return KeyImportResult{};
        const ImportedKey key = co_await keys->add(std::move(pair), keyNameForPath(path));
        co_return KeyImportResult{key, {}};
    } catch (...) {
        failure = std::current_exception();
    }
    Diag::write(QStringLiteral("key import failed: ") +
                keyImportErrorText(englishTexts(), failure));
    co_return KeyImportResult{std::nullopt, keyImportErrorText(texts(), failure)};
}

}  // namespace ostrel
