#pragma once

#include <map>
#include <vector>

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
        if (failWrites && writesTried) writesTried->push_back(name);
        if (failWrites)
            return Task<void>::fromError(std::make_exception_ptr(
                SecretStoreError(QStringLiteral("keyring: Object does not exist at path "
                                                "“/org/freedesktop/secrets/collection/login”"))));
        if (writesTried) writesTried->push_back(name);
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
    // The keyring's prompt ends in an error (a collection that does not exist, say).
    void failUnlock(const QString& message) {
        for (auto& promise : unlocks_) promise.reject(SecretStoreError(message));
        unlocks_.clear();
    }
    void answerUnlock(bool unlocked) {
        if (unlocked) locked = false;
        for (auto& promise : unlocks_) promise.resolve(unlocked);
        unlocks_.clear();
    }

    std::map<QString, QString> values;
    bool silent = false;
    bool locked = false;
    // Writes fail as when the user cancels creating the keyring on first use.
    bool failWrites = false;
    // When set, every write asked for is noted here (it outlives the store).
    std::vector<QString>* writesTried = nullptr;
    int unlockAsked = 0;

private:
    std::vector<Promise<std::optional<QString>>> pending_;
    std::vector<Promise<Presence>> pendingPresence_;
    std::vector<Promise<bool>> unlocks_;
};

}  // namespace ostrel::test
