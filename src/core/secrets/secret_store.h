#pragma once

// Named text secrets (passwords, key material) kept apart from the JSON data files: in the
// system keyring, or where no keyring answers, in a file only the user can read.

#include <QString>
#include <memory>
#include <optional>

#include "core/async/clock.h"
#include "core/async/task.h"
#include "core/errors/errors.h"

namespace ostrel {

class SecretStore {
public:
    virtual ~SecretStore() = default;

    // The value under `name`, or nullopt.
    virtual Task<std::optional<QString>> read(QString name) = 0;
    // Stores `value` under `name`, replacing any earlier value.
    virtual Task<void> write(QString name, QString value) = 0;
    // Removes `name`; removing a name that is not there is no error.
    virtual Task<void> remove(QString name) = 0;
    // True for the system keyring, false for the file.
    virtual bool isKeyring() const = 0;
};

// An error reported by the system keyring.
class SecretStoreError : public OstrelError {
public:
    using OstrelError::OstrelError;
};

// The system keyring through libsecret (the Secret Service on the session bus).
class SecureSecretStore final : public SecretStore {
public:
    Task<std::optional<QString>> read(QString name) override;
    Task<void> write(QString name, QString value) override;
    Task<void> remove(QString name) override;
    bool isKeyring() const override { return true; }
};

// secrets.json: one JSON object of name → value, created with mode 600. Changes run one
// after another in call order, and a read waits for the changes asked for before it.
class FileSecretStore final : public SecretStore {
public:
    explicit FileSecretStore(QString path) : path_(std::move(path)) {}
    const QString& path() const { return path_; }

    Task<std::optional<QString>> read(QString name) override;
    Task<void> write(QString name, QString value) override;
    Task<void> remove(QString name) override;
    bool isKeyring() const override { return false; }

private:
    QString path_;
};

struct SecretStoreChoice {
    QString directory;  // the application support directory
    Clock* clock = &Clock::system();
    QString gdbusProgram = QStringLiteral("gdbus");
    // Makes the keyring store to probe (tests put a stand-in here).
    std::function<std::unique_ptr<SecretStore>()> makeKeyringStore = [] {
        return std::make_unique<SecureSecretStore>();
    };
};

// Chooses the store for this run: the file when secrets.json exists (once used, always
// used), else the keyring when the Secret Service answers a ping within 2 s and a probe
// read within 3 s, else the file. Logs why it falls back to the file.
Task<std::unique_ptr<SecretStore>> chooseSecretStore(SecretStoreChoice choice);

// True when a Secret Service answers a D-Bus ping on the session bus within 2 s. A gdbus
// that hangs is killed; one that cannot start counts as no answer.
Task<bool> secretServiceAlive(QString gdbusProgram, Clock& clock);

}  // namespace ostrel
