#include "core/keys/key_store.h"

#include "core/async/all_of.h"
#include "core/errors/errors.h"
#include "core/secrets/secret_store.h"
#include "core/util/ids.h"

namespace ostrel {

namespace {
QString secretName(const QString& id) {
    return QStringLiteral("ikey_") + id;
}
}  // namespace

Json ImportedKey::toJson() const {
    Json json = Json::object();
    json["id"] = toStd(id);
    json["name"] = toStd(name);
    json["type"] = toStd(type);
    json["pub"] = toStd(pub);
    json["fp"] = toStd(fp);
    return json;
}

ImportedKey ImportedKey::fromJson(const ParsedJson& json) {
    requireObject(json, "a key");
    return {readString(json, "id"), readString(json, "name"), readString(json, "type"),
            readString(json, "pub"), readString(json, "fp")};
}

DamagedFileOutcome KeyStore::load() {
    auto loaded =
        loadDataFile<std::vector<ImportedKey>>(path_,
                                               [](const ParsedJson& json) {
                                                   requireArray(json, "the key list");
                                                   std::vector<ImportedKey> keys;
                                                   for (const ParsedJson& item : json)
                                                       keys.push_back(ImportedKey::fromJson(item));
                                                   return keys;
                                               },
                                               {}, {});
    keys_ = std::move(loaded.value);
    return loaded;
}

Task<ImportedKey> KeyStore::add(SshKey keyPair, QString name) {
    // keys.json would list a key whose private half is gone at the next start.
    if (!secrets_->keepsSecrets()) throw KeyringUnavailable();
    const Bytes blob = publicKeyBlob(keyPair.get());
    const QString fp = fingerprintOfBlob(blob);
    for (const ImportedKey& key : keys_)
        if (key.fp == fp) co_return key;

    const QString type = keyTypeOfBlob(blob);
    ImportedKey record{newId(), name, type,
                       type + u' ' + QString::fromStdString(base64Encode(blob)), fp};
    std::string privateText = exportPrivateKeyText(keyPair.get());
    // What is stored must give this key back at login, or the import would lose it.
    SshKey readBack = importPrivateKeyText(privateText);
    if (!readBack || ssh_key_cmp(readBack.get(), keyPair.get(), SSH_KEY_CMP_PRIVATE) != 0) {
        secureWipe(privateText);
        throw OstrelError(QStringLiteral("the private key does not read back after export"));
    }
    QString secret = QString::fromStdString(privateText);
    secureWipe(privateText);
    co_await secrets_->write(secretName(record.id), secret);

    keys_.push_back(record);
    co_await save();
    co_return record;
}

Task<void> KeyStore::remove(ImportedKey key) {
    std::erase_if(keys_, [&](const ImportedKey& k) { return k.id == key.id; });
    std::vector<Task<void>> steps;
    steps.push_back(secrets_->remove(secretName(key.id)));
    steps.push_back(save());
    co_await allOf(std::move(steps));
}

std::optional<ImportedKey> KeyStore::byId(const std::optional<QString>& id) const {
    if (!id) return std::nullopt;
    for (const ImportedKey& key : keys_)
        if (key.id == *id) return key;
    return std::nullopt;
}

Task<SshKey> KeyStore::identity(QString keyId) const {
    std::optional<QString> text = co_await secrets_->read(secretName(keyId));
    if (!text) co_return SshKey();
    std::string pem = text->toStdString();
    SshKey key = importPrivateKeyText(pem);
    secureWipe(pem);
    co_return key;
}

Task<void> KeyStore::save() const {
    Json json = Json::array();
    for (const ImportedKey& key : keys_) json.push_back(key.toJson());
    return writeJsonAtomic(path_, json);
}

}  // namespace ostrel
