#pragma once

// Imported private keys: their public facts in keys.json, their private text only in the
// secret store under "ikey_" + id.

#include <QString>
#include <optional>
#include <vector>

#include "core/async/task.h"
#include "core/keys/ssh_key.h"
#include "core/storage/json_file.h"
#include "core/util/json.h"

namespace ostrel {

class SecretStore;

struct ImportedKey {
    QString id;    // 16 lowercase hex digits
    QString name;  // chosen at import
    QString type;  // SSH algorithm name, e.g. "ssh-ed25519"
    QString pub;   // type + " " + Base64 of the public key blob
    QString fp;    // "SHA256:" + unpadded Base64 of the blob's SHA-256

    Json toJson() const;
    static ImportedKey fromJson(const ParsedJson& json);

    bool operator==(const ImportedKey&) const = default;
};

class KeyStore {
public:
    KeyStore(QString path, SecretStore& secrets) : path_(std::move(path)), secrets_(&secrets) {}

    const QString& path() const { return path_; }
    const std::vector<ImportedKey>& keys() const { return keys_; }

    // Replaces the list with keys.json. A file that cannot be read is copied aside and gives
    // an empty list (or, when no copy can be made, is kept unchanged); the result says which.
    DamagedFileOutcome load();

    // Stores a key pair read from a key file. A key already in the list (same fingerprint)
    // is given back unchanged. The secret is written before the record is added.
    Task<ImportedKey> add(SshKey keyPair, QString name);
    // Removes the record and its secret, then saves keys.json. The secret goes even when
    // the file cannot be written.
    Task<void> remove(ImportedKey key);
    std::optional<ImportedKey> byId(const std::optional<QString>& id) const;
    // The key for login, or nullptr when the id or its secret is unknown.
    Task<SshKey> identity(QString keyId) const;

private:
    Task<void> save() const;

    QString path_;
    SecretStore* secrets_;
    std::vector<ImportedKey> keys_;
};

}  // namespace ostrel
