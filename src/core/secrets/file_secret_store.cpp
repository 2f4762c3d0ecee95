#include "core/async/background.h"
#include "core/secrets/secret_store.h"
#include "core/storage/json_file.h"
#include "ostrel_core/bytes.h"

namespace ostrel {

namespace {

// A missing, unreadable or damaged file reads as empty: the next change writes a new one.
Json loadSecrets(const QString& path) {
    try {
        auto text = readFileIfExists(path);
        if (!text) return Json::object();
        Json json = Json::parse(*text);
        return json.is_object() ? json : Json::object();
    } catch (const std::exception&) {
        return Json::object();
    }
}

void saveSecrets(const QString& path, const Json& secrets) {
    std::string text = dumpJson(secrets);
    writeFileAtomically(path, text, 0600);  // created 0600 before any byte is written
    secureWipe(text);
}

}  // namespace

Task<std::optional<QString>> FileSecretStore::read(QString name) {
    return runSerialized(path_, [path = path_, name]() -> std::optional<QString> {
        const Json secrets = loadSecrets(path);
        auto it = secrets.find(toStd(name));
        if (it == secrets.end() || !it->is_string()) return std::nullopt;
        return fromStd(it->get_ref<const std::string&>());
    });
}

Task<void> FileSecretStore::write(QString name, QString value) {
    return runSerialized(path_, [path = path_, name, value] {
        Json secrets = loadSecrets(path);
        secrets[toStd(name)] = toStd(value);
        saveSecrets(path, secrets);
    });
}

Task<void> FileSecretStore::remove(QString name) {
    return runSerialized(path_, [path = path_, name] {
        Json secrets = loadSecrets(path);
        secrets.erase(toStd(name));
        saveSecrets(path, secrets);
    });
}

}  // namespace ostrel
