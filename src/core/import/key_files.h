#pragma once

// Private key files as users bring them: PuTTY (.ppk), OpenSSH (openssh-key-v1) and PEM or
// PKCS#8 (RSA, ECDSA, Ed25519). Reading one gives a libssh key that the key store can keep;
// a file's text never appears in an error or in the log.

#include <QByteArray>
#include <QString>
#include <exception>
#include <functional>
#include <optional>

#include "core/async/task.h"
#include "core/keys/key_store.h"
#include "core/keys/ssh_key.h"

namespace ostrel {

class AppLocalizations;

// Key files larger than this are refused before they are read.
inline constexpr qint64 kMaxKeyFileSize = 1024 * 1024;

// The bytes as UTF-8, malformed sequences replaced.
QString keyFileText(const QByteArray& bytes);

// Whether the file needs a passphrase. Throws KeyFormatError for a file it cannot read.
bool isEncryptedKeyFile(const QString& text);

// The key pair of a key file. An encrypted file without a (non-empty) passphrase gives
// KeyPassphraseRequired, a wrong passphrase KeyWrongPassphrase, anything else that fails
// KeyFormatError; a passphrase given for an unencrypted file is not used. Runs the file's
// key derivation (bcrypt_pbkdf, Argon2): never on the UI thread.
SshKey parsePrivateKeyFile(const QString& text, const std::optional<QString>& passphrase);

// "SHA256:" + unpadded Base64 of the SHA-256 of the public key blob (as ssh-keygen -l).
QString keyFingerprint(ssh_key pair);

// Asked for a passphrase; `wrongBefore` is set after a wrong one. nullopt: cancelled.
using PassphrasePrompt = std::function<Task<std::optional<QString>>(bool wrongBefore)>;

// Reads a key file, asking for passphrases until one fits or the prompt is cancelled
// (then the key is null). Parsing runs on a worker thread, so the dialog that asked can
// close first. Errors other than a wrong or empty passphrase are passed on.
Task<SshKey> readKeyFile(QString text, PassphrasePrompt ask);

// The bytes of a key file: a regular file (symbolic links followed) of at most 1 MiB.
// FileError when it cannot be read, KeyFormatError when it is not such a file. Blocking.
QByteArray readKeyFileBytes(const QString& path);

// The name a key file's key is stored under: the last path component ("/" or "\"), without
// a trailing ".ppk".
QString keyNameForPath(const QString& path);

// The user text of an error met while importing a key: the errors' own texts for ours
// (they never quote the file), the name of the error's type for anything else.
QString keyImportErrorText(const AppLocalizations& l10n, const std::exception_ptr& error);

struct KeyImportResult {
    std::optional<ImportedKey> key;  // the stored key (or the one already stored)
    QString error;                   // the user text when it failed; empty when cancelled
};

// Reads the file (off the UI thread), asks for passphrases through `ask`, and adds the key
// to `keys`. A failure is logged as "key import failed: " + its text and given back.
Task<KeyImportResult> importKeyFromPath(KeyStore* keys, QString path, PassphrasePrompt ask);

}  // namespace ostrel
