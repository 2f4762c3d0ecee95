/*
 * Builds the application's state from its data folder and keeps the lists of hosts and snippets in
 * memory in step with their files. Loading picks the secret store first, since the device key and
 * the imported keys depend on it, and then reads the settings and the lists. A change is made in
 * memory first and then saved. Its task emits changed() once the write has succeeded, or emits
 * saveFailed() and passes the error on. Hosts refer to jump hosts and keys by id, so removals also
 * clear the references to what is removed.
 */
#include "app/app_state.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include "core/async/all_of.h"
#include "core/diag/diag.h"
#include "core/lock/pin_lock.h"
#include "core/secrets/secret_store.h"
#include "core/storage/private_files.h"

namespace ostrel {

namespace {

// Under another name the stored seed would not be found, and the next start would make a new
// device key.
const QString kDeviceKeySeed = QStringLiteral("device_key_seed");

// upsert and remove have to use the same name, or a removed host would leave its password in the
// store.
QString passwordSecret(const QString& hostId) {
    return QStringLiteral("pw_") + hostId;
}

// The device key from the secret store, made and stored on first start.
Task<Ed25519Key> loadDeviceKey(SecretStore& secrets) {
    std::optional<QString> stored = co_await secrets.read(kDeviceKeySeed);
    if (!stored) {
        Ed25519Key key = Ed25519Key::generate();
        std::string seed = base64Encode(key.seed());
        co_await secrets.write(kDeviceKeySeed, QString::fromStdString(seed));
        secureWipe(seed);
        co_return key;
    }
    std::string text = stored->toStdString();
    std::optional<Bytes> seed = base64Decode(text);
    secureWipe(text);
    // A damaged seed is an error rather than a reason to generate a key, since that would replace
    // the device's identity. The length check also guards the copy into the fixed-size array
    // below.
    if (!seed || seed->size() != 32)
        throw OstrelError(QStringLiteral("the saved device key is damaged"));
    Ed25519Key::Seed bytes;
    std::copy(seed->begin(), seed->end(), bytes.begin());
    secureWipe(*seed);
    Ed25519Key key = Ed25519Key::fromSeed(bytes);
    secureWipe(bytes.data(), bytes.size());
    co_return key;
}

}  // namespace

QString defaultDataDir() {
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    // An empty or relative XDG_DATA_HOME is ignored, as the XDG base directory rules ask; "/data"
    // gives "/data/ostrel-ssh".
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/ostrel-ssh");
}

// Members are initialised in the order of their declaration, so dataDir_ and secrets_ must be
// declared before the stores built from them. The parameters of the same meaning have been moved
// from by then.
AppState::AppState(QString dataDir, std::unique_ptr<SecretStore> secrets, Ed25519Key deviceKey,
                   std::unique_ptr<AppSettings> settings)
    : dataDir_(std::move(dataDir)),
      secrets_(std::move(secrets)),
      deviceKey_(std::move(deviceKey)),
      settings_(std::move(settings)),
      hostStore_(dataDir_ + QStringLiteral("/hosts.json")),
      snippetStore_(dataDir_ + QStringLiteral("/snippets.json")),
      keys_(dataDir_ + QStringLiteral("/keys.json"), *secrets_) {}

AppState::~AppState() = default;

Task<std::unique_ptr<AppState>> AppState::load(AppStateOptions options) {
    const QString dir = options.dataDir;
    tightenDataFolder(dir);
    options.secretChoice.directory = dir;
    std::unique_ptr<SecretStore> secrets = co_await chooseSecretStore(options.secretChoice);
    // A damaged secrets.json stops start-up here, before a missing seed could be taken for a
    // first start and a new device key written over the old one.
    if (auto* file = dynamic_cast<FileSecretStore*>(secrets.get())) {
        Task<void> verified = file->verify();
        co_await verified;
    }
    std::optional<Ed25519Key> deviceKey;
    if (secrets->keepsSecrets()) {
        std::exception_ptr failure;
        try {
            deviceKey = co_await loadDeviceKey(*secrets);
        } catch (const SecretStoreError&) {
            failure = std::current_exception();
        }
        // The keyring answered the probe but failed here: on a first start the user may
        // have cancelled creating it (libsecret then reports a missing collection). Start
        // without it this run; falling back to the file would leave it behind for good.
        if (failure && !secrets->isKeyring()) std::rethrow_exception(failure);
        if (failure) {
            Diag::write(QStringLiteral("keyring declined (%1), its secrets are unavailable "
                                       "until the next start")
                            .arg(errorMessage(failure)));
            secrets = std::make_unique<UnsavedSecretStore>();
        }
    }
    // Read after the possible swap above, so that it describes the store in use and not the one
    // first chosen.
    const bool keyringUnavailable = !secrets->keepsSecrets();
    // Only to fill the field: never stored, shown or used to log in (see deviceKeyAvailable).
    if (!deviceKey) deviceKey = Ed25519Key::generate();
    auto settings = AppSettings::load(dir + QStringLiteral("/settings.json"));

    std::unique_ptr<AppState> state(
        new AppState(dir, std::move(secrets), std::move(*deviceKey), std::move(settings)));
    state->keyringUnavailable_ = keyringUnavailable;
    state->clock_ = options.clock;
    state->sshLimits_ = options.sshLimits;
    // Only file names are noted, without their folder. The lambda reads just the outcome fields,
    // so it may be called after `value` has been moved out, as is done for the hosts and snippets
    // below.
    auto noteSetAside = [&](const DamagedFileOutcome& outcome, const QString& path) {
        if (outcome.setAsideAs) state->setAside_ << QFileInfo(path).fileName();
        if (outcome.keptAsIs) state->keptAsIs_ << QFileInfo(path).fileName();
    };
    noteSetAside(state->keys_.load(), state->keys_.path());
    auto hosts = state->hostStore_.load();
    state->hosts_ = std::move(hosts.value);
    noteSetAside(hosts, state->hostStore_.path());
    auto snippets = state->snippetStore_.load();
    state->snippets_ = std::move(snippets.value);
    noteSetAside(snippets, state->snippetStore_.path());
    co_return state;
}

Task<void> AppState::reportingFailure(Task<void> write, QString path) {
    // The state may be destroyed while the write is awaited. The QPointer is then null and the
    // signal is skipped, but the error still reaches the awaiting caller.
    QPointer<AppState> self(this);
    std::exception_ptr failure;
    try {
        co_await write;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    if (self) Q_EMIT self->saveFailed(QFileInfo(path).fileName(), errorMessage(failure));
    std::rethrow_exception(failure);
}

// When the write fails, awaiting `reported` throws, so changed() is not emitted after
// saveFailed().
Task<void> AppState::notifyAfter(Task<void> write, QString path) {
    QPointer<AppState> self(this);
    Task<void> reported = reportingFailure(std::move(write), std::move(path));
    co_await reported;
    if (self) Q_EMIT self->changed();
}

Task<void> AppState::saveHostsAndNotify() {
    Task<void> saved = hostStore_.save(hosts_);  // encodes the list as it is now
    return notifyAfter(std::move(saved), hostStore_.path());
}

Task<void> AppState::upsert(HostPtr host, std::optional<QString> password) {
    auto it = std::find_if(hosts_.begin(), hosts_.end(),
                           [&](const HostPtr& h) { return h->id == host->id; });
    // Replacing in place keeps the host's position in the list.
    if (it != hosts_.end())
        *it = host;
    else
        hosts_.push_back(host);
    // Without a password given, one already stored stays as it is. The host file is saved only
    // after the secret has been written.
    if (password) co_await secrets_->write(passwordSecret(host->id), *password);
    co_await saveHostsAndNotify();
}

Task<void> AppState::remove(HostPtr host) {
    const QString id = host->id;
    std::erase_if(hosts_, [&](const HostPtr& h) { return h->id == id; });
    // Has to come before saveHostsAndNotify, which encodes the list at once; otherwise the file
    // would still name the removed host as a jump host.
    for (const HostPtr& other : hosts_)
        if (other->jumpHostId == id) other->jumpHostId.reset();
    std::vector<Task<void>> steps;
    steps.push_back(secrets_->remove(passwordSecret(id)));
    steps.push_back(saveHostsAndNotify());
    return allOf(std::move(steps));
}

// Appends without comparing ids, so the caller must pass hosts that are not in the list yet: of
// two with one id, hostById finds just the first.
Task<void> AppState::addAll(std::vector<HostPtr> hosts) {
    hosts_.insert(hosts_.end(), hosts.begin(), hosts.end());
    return saveHostsAndNotify();
}

// For callers that changed saved hosts in place through their HostPtr, as addLinkedHosts does.
Task<void> AppState::persist() {
    return saveHostsAndNotify();
}

Task<void> AppState::saveSnippets() {
    Task<void> saved = snippetStore_.save(snippets_);
    return notifyAfter(std::move(saved), snippetStore_.path());
}

// The key is taken by value, so its id stays valid for the loop even if the caller passed an
// element of the list it is removed from.
Task<void> AppState::removeKey(ImportedKey key) {
    std::vector<Task<void>> steps;
    // Uses reportingFailure and not notifyAfter, because saving the hosts below already emits
    // changed().
    steps.push_back(reportingFailure(keys_.remove(key), keys_.path()));
    for (const HostPtr& host : hosts_) {
        if (host->keyId == key.id) {
            host->keyId.reset();
            host->auth = AuthMethod::password;
        }
    }
    steps.push_back(saveHostsAndNotify());
    return allOf(std::move(steps));
}

HostPtr AppState::hostById(const std::optional<QString>& id) const {
    if (!id) return nullptr;
    for (const HostPtr& host : hosts_)
        if (host->id == *id) return host;
    return nullptr;
}

// The chain starts with the host's own jump host and goes outwards: if A jumps through B and B
// through C, A gets B, C. An id that is not in the list ends it.
std::vector<HostPtr> AppState::jumpChain(const Host& host) const {
    std::vector<HostPtr> chain;
    for (HostPtr next = hostById(host.jumpHostId); next; next = hostById(next->jumpHostId)) {
        if (next->id == host.id) break;
        // Stops a loop that does not pass through the host itself: with A to B, B to C and C back
        // to B, the result is B, C.
        if (std::any_of(chain.begin(), chain.end(),
                        [&](const HostPtr& h) { return h->id == next->id; }))
            break;
        if (static_cast<int>(chain.size()) >= kMaxJumpHosts) break;
        chain.push_back(next);
    }
    return chain;
}

QString AppState::devicePublicKey() const {
    return deviceKey_.authorizedKey(QStringLiteral("ostrel-ssh-linux"));
}

// Takes the end of the Base64 field in "type blob comment", because its beginning encodes the key
// type and is alike for all Ed25519 keys. The last 12 characters stand for the last 9 bytes of the
// key.
QString AppState::deviceId() const {
    const QString line = devicePublicKey();
    const QStringList fields = line.split(u' ');
    const QString blob = fields.size() > 1 ? fields[1] : line;
    return blob.size() > 12 ? blob.right(12) : blob;
}

}  // namespace ostrel
