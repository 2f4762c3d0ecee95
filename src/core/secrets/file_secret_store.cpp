#include <QFileInfo>

#include "core/async/background.h"
#include "core/secrets/secret_store.h"
#include "core/storage/json_file.h"
#include "ostrel_core/bounded_json.h"
#include "ostrel_core/bytes.h"

namespace ostrel {

namespace {

// A flat map of names to texts, one entry a saved password or key: read into a map (a file
// of many names stays linear) with room for many more names than any object of ours.
constexpr JsonLimits kSecretsLimits{1, 1000000, 0};

// The reason secrets.json cannot be used, or nothing when it is fine or missing.
std::optional<QString> problemWith(const QString& path, ParsedJson& secrets) {
    try {
        auto text = readFileIfExists(path);
        if (!text) {
            secrets = ParsedJson::object();
            return std::nullopt;
        }
        secrets = parseBoundedJson(*text, kSecretsLimits);
        secureWipe(*text);
        if (!secrets.is_object()) return QStringLiteral("not a JSON object");
        return std::nullopt;
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
}

// A missing file reads as empty. A damaged one is an error, never an empty map: the next
// change would replace every saved secret with the one it sets.
ParsedJson loadSecrets(const QString& path) {
    ParsedJson secrets;
    if (auto problem = problemWith(path, secrets))
        throw FileError(QStringLiteral("secrets.json could not be read: ") + *problem);
    return secrets;
}

void saveSecrets(const QString& path, const ParsedJson& secrets) {
    std::string text = secrets.dump(-1, ' ', false, ParsedJson::error_handler_t::replace);
    writeFileAtomically(path, text, 0600);  // created 0600 before any byte is written
    secureWipe(text);
}

}  // namespace

Task<void> FileSecretStore::verify() {
    return runSerialized(path_, [path = path_] {
        ParsedJson secrets;
        const auto problem = problemWith(path, secrets);
        if (!problem) return;
        const auto copy = setAsideDamaged(path, *problem);
        throw SecretsFileDamaged(*problem, copy ? QFileInfo(*copy).fileName() : QString());
    });
}

Task<std::optional<QString>> FileSecretStore::read(QString name) {
    return runSerialized(path_, [path = path_, name]() -> std::optional<QString> {
        const ParsedJson secrets = loadSecrets(path);
        auto it = secrets.find(toStd(name));
        if (it == secrets.end() || !it->is_string()) return std::nullopt;
        return fromStd(it->get_ref<const std::string&>());
    });
}

Task<void> FileSecretStore::write(QString name, QString value) {
    return runSerialized(path_, [path = path_, name, value] {
        ParsedJson secrets = loadSecrets(path);
        secrets[toStd(name)] = toStd(value);
        saveSecrets(path, secrets);
    });
}

Task<void> FileSecretStore::remove(QString name) {
    return runSerialized(path_, [path = path_, name] {
        ParsedJson secrets = loadSecrets(path);
        secrets.erase(toStd(name));
        saveSecrets(path, secrets);
    });
}

}  // namespace ostrel
