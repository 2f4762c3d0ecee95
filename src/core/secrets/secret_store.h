#pragma once

// Named text secrets (passwords, key material) kept apart from the JSON data files: in the
// system keyring, or where no keyring answers, in a file only the user can read.

#include <QString>
#include <functional>
#include <map>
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
    // False when what is written is lost when the app quits (see UnsavedSecretStore).
    virtual bool keepsSecrets() const { return true; }
};

// An error reported by the system keyring.
class SecretStoreError : public OstrelError {
public:
    using OstrelError::OstrelError;
};

// secrets.json exists but cannot be read or decoded. Start-up stops rather than replace it:
// it holds the device key and the saved passwords.
class SecretsFileDamaged : public OstrelError {
public:
    // `copy`: the file name of the copy set aside, empty when none could be made.
    SecretsFileDamaged(const QString& reason, QString copy);
    const QString& copy() const { return copy_; }
    QString text(const AppLocalizations& l10n) const override;

private:
    QString copy_;
};

// The keyring stayed locked at start, or the user declined it: what needs its secrets (the
// device key, saving an imported key) is unavailable until the next start.
class KeyringUnavailable : public OstrelError {
public:
    KeyringUnavailable() : OstrelError(QStringLiteral("the keyring is locked or was declined")) {}
    QString text(const AppLocalizations& l10n) const override;
};

// A keyring: a secret store whose secrets may be locked until the user unlocks them.
class KeyringStore : public SecretStore {
public:
    enum class Presence { absent, unlocked, locked };

    // Whether `name` is stored and whether it is locked, without asking the user anything.
    virtual Task<Presence> presence(QString name) = 0;
    // Unlocks what holds `name`, through the keyring's own prompt: it finishes when the user
    // has answered. True when it is unlocked.
    virtual Task<bool> unlock(QString name) = 0;
    bool isKeyring() const override { return true; }
};

// The system keyring through libsecret (the Secret Service on the session bus). Works with
// any Qt event loop: without Qt's GLib dispatcher, GLib's main context is run while calls
// are pending.
class SecureSecretStore final : public KeyringStore {
public:
    Task<std::optional<QString>> read(QString name) override;
    Task<void> write(QString name, QString value) override;
    Task<void> remove(QString name) override;
    Task<Presence> presence(QString name) override;
    Task<bool> unlock(QString name) override;
};

// secrets.json: one JSON object of name → value, created with mode 600. Changes run one
// after another in call order, and a read waits for the changes asked for before it. A
// damaged file is never replaced: reads and changes fail on it.
class FileSecretStore final : public SecretStore {
public:
    explicit FileSecretStore(QString path) : path_(std::move(path)) {}
    const QString& path() const { return path_; }

    // Checks the file at start: one that exists but cannot be read or decoded is copied
    // aside and fails with SecretsFileDamaged. Every operation fails on such a file too.
    Task<void> verify();

    Task<std::optional<QString>> read(QString name) override;
    Task<void> write(QString name, QString value) override;
    Task<void> remove(QString name) override;
    bool isKeyring() const override { return false; }

private:
    QString path_;
};

// Stands in for a keyring that stayed locked or that the user declined at start. None of
// its secrets can be read this run, and nothing is saved anywhere: what is written (a
// password the user types) is kept in memory until the app quits. Falling back to
// secrets.json instead would leave the keyring's secrets behind for good; the next start
// asks the keyring again.
class UnsavedSecretStore final : public SecretStore {
public:
    Task<std::optional<QString>> read(QString name) override;
    Task<void> write(QString name, QString value) override;
    Task<void> remove(QString name) override;
    bool isKeyring() const override { return false; }
    bool keepsSecrets() const override { return false; }

private:
    std::map<QString, QString> values_;
};

// True when a session bus may be there to ask: DBUS_SESSION_BUS_ADDRESS is set, or
// $XDG_RUNTIME_DIR/bus exists.
bool sessionBusAddressKnown();

struct SecretStoreChoice {
    QString directory;  // the application support directory
    Clock* clock = &Clock::system();
    QString gdbusProgram = QStringLiteral("gdbus");
    std::function<bool()> sessionBusKnown = sessionBusAddressKnown;
    // Makes the keyring store to probe (tests put a stand-in here).
    std::function<std::unique_ptr<KeyringStore>()> makeKeyringStore = [] {
        return std::make_unique<SecureSecretStore>();
    };
};

// Chooses the store for this run: the file when secrets.json exists (once used, always
// used). Otherwise the keyring is probed: a ping through gdbus (2 s), then a look for the
// device key seed that asks the user nothing (3 s). Only a failed probe, or no session bus
// at all, falls back to the file, with a log line saying why; a gdbus that cannot be run
// leaves the answer to the second step. A locked seed is unlocked through the keyring's
// prompt, however long the user takes; if it stays locked the choice is an
// UnsavedSecretStore, creating no file.
Task<std::unique_ptr<SecretStore>> chooseSecretStore(SecretStoreChoice choice);

// True when a Secret Service answers a D-Bus ping on the session bus within 2 s, false when
// it does not (a gdbus that hangs is killed), nullopt when gdbus cannot be started.
Task<std::optional<bool>> secretServiceAlive(QString gdbusProgram, Clock& clock);

}  // namespace ostrel
