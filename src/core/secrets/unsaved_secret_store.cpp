/*
 * Keeps secrets in a map in memory only, so each call answers at once with a ready task.
 */
#include "core/secrets/secret_store.h"

namespace ostrel {

Task<std::optional<QString>> UnsavedSecretStore::read(QString name) {
    auto it = values_.find(name);
    return readyTask(it == values_.end() ? std::optional<QString>() : std::optional(it->second));
}

Task<void> UnsavedSecretStore::write(QString name, QString value) {
    values_[name] = std::move(value);
    return readyTask();
}

Task<void> UnsavedSecretStore::remove(QString name) {
    // Erasing an absent name changes nothing.
    values_.erase(name);
    return readyTask();
}

}  // namespace ostrel
