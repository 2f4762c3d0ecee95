#pragma once

#include <map>

#include "core/secrets/secret_store.h"

namespace ostrel::test {

// A secret store in memory. With `silent` set, reads never answer (a keyring that hangs).
class MemorySecretStore final : public SecretStore {
public:
    Task<std::optional<QString>> read(QString name) override {
        if (silent) return pending_.emplace_back().task();
        auto it = values.find(name);
        return readyTask(it == values.end() ? std::optional<QString>() : std::optional(it->second));
    }
    Task<void> write(QString name, QString value) override {
        values[name] = value;
        return readyTask();
    }
    Task<void> remove(QString name) override {
        values.erase(name);
        return readyTask();
    }
    bool isKeyring() const override { return true; }

    std::map<QString, QString> values;
    bool silent = false;

private:
    std::vector<Promise<std::optional<QString>>> pending_;
};

}  // namespace ostrel::test
