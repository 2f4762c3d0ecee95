#pragma once

#include <map>

#include "core/secrets/secret_store.h"

namespace ostrel::test {

// A keyring in memory. With `silent` set, reads and looks never answer (a keyring that
// hangs). With `locked` set, the secrets are there but locked: unlock() waits until the test
// answers it with answerUnlock() (a user typing at the keyring's prompt).
class MemorySecretStore final : public KeyringStore {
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
    Task<Presence> presence(QString name) override {
        if (silent) return pendingPresence_.emplace_back().task();
        if (!values.contains(name)) return readyTask(Presence::absent);
        return readyTask(locked ? Presence::locked : Presence::unlocked);
    }
    Task<bool> unlock(QString) override {
        ++unlockAsked;
        return unlocks_.emplace_back().task();
    }
    void answerUnlock(bool unlocked) {
        if (unlocked) locked = false;
        for (auto& promise : unlocks_) promise.resolve(unlocked);
        unlocks_.clear();
    }

    std::map<QString, QString> values;
    bool silent = false;
    bool locked = false;
    int unlockAsked = 0;

private:
    std::vector<Promise<std::optional<QString>>> pending_;
    std::vector<Promise<Presence>> pendingPresence_;
    std::vector<Promise<bool>> unlocks_;
};

}  // namespace ostrel::test
