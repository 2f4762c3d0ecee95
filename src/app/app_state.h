#pragma once

// The one owner of saved data: hosts, snippets, settings, imported keys, the device key and
// the secret store. Screens read it, change records through its operations, and redraw on
// changed(). Every change of the host list rewrites hosts.json; the list in memory changes
// first, and changed() follows once the file is written. A write that fails is reported
// through saveFailed() instead.

#include <QObject>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

#include "app/app_settings.h"
#include "core/async/task.h"
#include "core/keys/ed25519_key.h"
#include "core/keys/key_store.h"
#include "core/model/host.h"
#include "core/secrets/secret_store.h"
#include "core/ssh/connect_ssh.h"
#include "core/storage/record_stores.h"

namespace ostrel {

class PinLock;

struct AppStateOptions {
    QString dataDir;  // the application support directory
    // How the secret store is chosen; its directory is filled in from dataDir.
    SecretStoreChoice secretChoice;
    // The clock and time limits of SSH connections (tests shorten them).
    Clock* clock = &Clock::system();
    SshLimits sshLimits;
};

// Asked for the password of a host (with its saved one, if any); answers the one to use.
using HostPasswordCallback =
    std::function<Task<std::optional<QString>>(HostPtr host, std::optional<QString> saved)>;

class AppState : public QObject {
    Q_OBJECT

public:
    static constexpr int kMaxJumpHosts = 5;

    // Builds the state from the application support directory. Damaged data files are set
    // aside (see dataFilesSetAside); any other failure fails the load.
    static Task<std::unique_ptr<AppState>> load(AppStateOptions options);

    ~AppState() override;

    const QString& dataDir() const { return dataDir_; }
    SecretStore& secrets() { return *secrets_; }
    // Only meaningful when deviceKeyAvailable().
    const Ed25519Key& deviceKey() const { return deviceKey_; }
    // The keyring stayed locked at start or the user declined it: saved passwords and the
    // device key are unavailable this run, passwords typed are kept only until the app
    // quits, and the next start asks the keyring again.
    bool keyringUnavailable() const { return keyringUnavailable_; }
    bool deviceKeyAvailable() const { return !keyringUnavailable_; }
    AppSettings& settings() { return *settings_; }
    const AppSettings& settings() const { return *settings_; }
    const std::vector<HostPtr>& hosts() const { return hosts_; }
    // Change entries in place, then call saveSnippets().
    std::vector<Snippet>& snippets() { return snippets_; }
    KeyStore& keys() { return keys_; }
    const HostStore& hostStore() const { return hostStore_; }

    // File names of data files that could not be read at start and were copied aside.
    const QStringList& dataFilesSetAside() const { return setAside_; }
    // File names of data files that could not be read at start and of which no copy could be
    // made: they are left as they are, and saving them fails during this run.
    const QStringList& dataFilesKeptAsIs() const { return keptAsIs_; }

    // Replaces the host with the same id or appends it; a given password is stored under
    // "pw_" + id before the list is saved.
    Task<void> upsert(HostPtr host, std::optional<QString> password = std::nullopt);
    // Removes the host, clears every jump reference to it and deletes its saved password.
    Task<void> remove(HostPtr host);
    // Appends hosts as they are (importers check for duplicates themselves).
    Task<void> addAll(std::vector<HostPtr> hosts);
    // Saves the host list after a field of a host was changed in place.
    Task<void> persist();
    Task<void> saveSnippets();
    // Removes an imported key; hosts that used it switch to password login.
    Task<void> removeKey(ImportedKey key);

    HostPtr hostById(const std::optional<QString>& id) const;
    // The jump hosts of `host`, nearest first: at most five, never `host` itself, never one
    // host twice (a cycle ends the chain).
    std::vector<HostPtr> jumpChain(const Host& host) const;
    // The device key as an authorized_keys line.
    QString devicePublicKey() const;
    // The last 12 characters of the device key's Base64 blob.
    QString deviceId() const;

    // The app lock, made on first use over the secret store.
    PinLock& pinLock();
    // The reset behind "Forgot PIN?": deletes every saved password, every imported key, the
    // device key seed and the PIN, then turns the app lock off. The hosts stay.
    Task<void> forgetPinAndPasswords();

    // Connection options of a host and its jump hosts. A jump host's key trusted through
    // `onTrust` is pinned on it at once.
    Task<ConnectOptions> optionsFor(HostPtr host, TrustCallback onTrust = {},
                                    HostPasswordCallback onPassword = {});
    // Connects to a host with its saved password; pins the host key seen on a first
    // connection. The caller closes the client.
    Task<std::shared_ptr<SshClient>> openClient(HostPtr host, TrustCallback onTrust = {});

Q_SIGNALS:
    // The host or snippet list changed and its file was written.
    void changed();
    // Writing a data file failed; `reason` is the English message of the error.
    void saveFailed(const QString& fileName, const QString& reason);

private:
    AppState(QString dataDir, std::unique_ptr<SecretStore> secrets, Ed25519Key deviceKey,
             std::unique_ptr<AppSettings> settings);
    Task<void> saveHostsAndNotify();
    // Emits saveFailed (and rethrows) when `write` of the file at `path` fails.
    Task<void> reportingFailure(Task<void> write, QString path);
    Task<void> notifyAfter(Task<void> write, QString path);
    // `onTrust` answers for this host; `ask` is the caller's own question, which every jump
    // host wraps afresh so that each pins only the key presented by itself.
    Task<ConnectOptions> hostOptions(HostPtr host, TrustCallback onTrust, TrustCallback ask,
                                     HostPasswordCallback onPassword, QStringList visited);
    Task<std::optional<bool>> trustJumpHost(HostPtr jump, TrustCallback onTrust, QString keyType,
                                            QString fingerprint, QString label, QString hostPort);

    QString dataDir_;
    std::unique_ptr<SecretStore> secrets_;
    Ed25519Key deviceKey_;
    std::unique_ptr<AppSettings> settings_;
    HostStore hostStore_;
    SnippetStore snippetStore_;
    KeyStore keys_;
    std::vector<HostPtr> hosts_;
    std::vector<Snippet> snippets_;
    QStringList setAside_;
    QStringList keptAsIs_;
    bool keyringUnavailable_ = false;
    Clock* clock_ = &Clock::system();
    SshLimits sshLimits_;
    std::unique_ptr<PinLock> pinLock_;
};

// $XDG_DATA_HOME/ostrel-ssh, or ~/.local/share/ostrel-ssh.
QString defaultDataDir();

}  // namespace ostrel
