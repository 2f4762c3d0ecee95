/*
 * Runs AppState on real files in temporary folders. A test changes hosts, keys or snippets through
 * the state, waits for the returned task, and then reads the files or loads the folder again to
 * see what was really kept. AppStateTest begins with a loaded, empty state on the file store. The
 * AppStateLoad tests call load() themselves, because they first have to prepare the folder:
 * damaged files, wide permissions, or a keyring held in memory.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>

#include "app/app_state.h"
#include "core/diag/diag.h"
#include "support/memory_secret_store.h"
#include "support/test_support.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {

// The file store is used when secrets.json exists; no D-Bus is needed.
AppStateOptions fileStoreOptions(const TempDir& dir) {
    // Written only when missing: a second load in the same folder must find the secrets of the
    // first, and a test may have put its own damaged file there.
    if (!QFile::exists(dir.file(QStringLiteral("secrets.json"))))
        writeFile(dir.file(QStringLiteral("secrets.json")), "{}");
    AppStateOptions options;
    options.dataDir = dir.path();
    return options;
}

// Each host gets its own id, and its login method starts as the device key; the tests rely on
// both.
HostPtr makeHost(const char* name) {
    return std::make_shared<Host>(QStringList{QStringLiteral("10.0.0.1")}, QString::fromUtf8(name),
                                  QStringLiteral("root"));
}

Json secretsFile(const TempDir& dir) {
    return Json::parse(readFile(dir.file(QStringLiteral("secrets.json"))));
}

class AppStateTest : public ::testing::Test {
protected:
    void SetUp() override { state = waitFor(AppState::load(fileStoreOptions(dir))); }
    // The folder is declared before the state, so the state is destroyed first, while its files
    // still exist.
    TempDir dir;
    std::unique_ptr<AppState> state;
};

}  // namespace

TEST_F(AppStateTest, FirstStartMakesADeviceKeyThatTheNextStartKeeps) {
    const Json secrets = secretsFile(dir);
    ASSERT_TRUE(secrets.contains("device_key_seed"));
    EXPECT_EQ(secrets["device_key_seed"].get<std::string>().size(), 44u);

    const QString line = state->devicePublicKey();
    EXPECT_TRUE(line.endsWith(QStringLiteral(" ostrel-ssh-linux")));
    // The id is derived from the public key line: the part between the first and second space, cut
    // to its last 12 characters. The same key therefore gives the same id at every start.
    EXPECT_EQ(state->deviceId(), line.section(u' ', 1, 1).right(12));
    EXPECT_EQ(state->deviceId().size(), 12);

    auto again = waitFor(AppState::load(fileStoreOptions(dir)));
    EXPECT_EQ(again->devicePublicKey(), line);
    EXPECT_EQ(again->deviceId(), state->deviceId());
    EXPECT_EQ(again->snippets(), SnippetStore::defaults());
}

TEST_F(AppStateTest, UpsertStoresThePasswordThenTheListAndNotifies) {
    int notified = 0;
    QObject::connect(state.get(), &AppState::changed, [&] { ++notified; });
    HostPtr host = makeHost("web");
    // The task is kept and not awaited yet, so the next check sees the list as it is straight
    // after the call. The write and its one notification come later.
    Task<void> upsert = state->upsert(host, QStringLiteral("s3cret"));
    EXPECT_EQ(state->hosts().size(), 1u);  // the list changes before anything is written
    waitFor(upsert);
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(secretsFile(dir)["pw_" + host->id.toStdString()], "s3cret");

    // Same id: replaced, not appended.
    auto edited = std::make_shared<Host>(*host);
    // The copy keeps the id of the original, and the id alone decides between replacing and
    // appending.
    edited->name = QStringLiteral("web 2");
    waitFor(state->upsert(edited));
    ASSERT_EQ(state->hosts().size(), 1u);
    EXPECT_EQ(state->hosts()[0]->name, QStringLiteral("web 2"));

    auto reloaded = waitFor(AppState::load(fileStoreOptions(dir)));
    ASSERT_EQ(reloaded->hosts().size(), 1u);
    EXPECT_EQ(*reloaded->hosts()[0], *edited);
}

TEST_F(AppStateTest, RemoveClearsJumpReferencesAndThePassword) {
    HostPtr jump = makeHost("jump");
    HostPtr a = makeHost("a");
    HostPtr b = makeHost("b");
    a->jumpHostId = jump->id;
    b->jumpHostId = jump->id;
    waitFor(state->addAll({jump, a, b}));
    // The second upsert only gives the jump host a stored password, so that its removal has a
    // secret to delete.
    waitFor(state->upsert(jump, QStringLiteral("pw")));

    waitFor(state->remove(jump));
    EXPECT_EQ(state->hosts().size(), 2u);
    // The list holds the same Host objects as the test, so the cleared references can be seen here
    // without asking the state again.
    EXPECT_FALSE(a->jumpHostId);
    EXPECT_FALSE(b->jumpHostId);
    EXPECT_FALSE(secretsFile(dir).contains("pw_" + jump->id.toStdString()));
    const std::string saved = readFile(state->hostStore().path());
    // The quotes limit the search to the host's name, so a field name that merely begins with
    // "jump" does not match. The search for the id then finds any reference left in "a" or "b".
    EXPECT_EQ(saved.find("\"jump\""), std::string::npos);
    EXPECT_EQ(saved.find(jump->id.toStdString()), std::string::npos);
}

TEST_F(AppStateTest, RemovingAKeyMovesItsHostsToPasswordLogin) {
    ssh_key raw = nullptr;
    ASSERT_EQ(ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &raw), SSH_OK);
    const ImportedKey key = waitFor(state->keys().add(SshKey(raw), QStringLiteral("laptop")));
    HostPtr user = makeHost("uses key");
    user->auth = AuthMethod::key;
    user->keyId = key.id;
    HostPtr other = makeHost("device key");
    waitFor(state->addAll({user, other}));

    waitFor(state->removeKey(key));
    // Without its key the host could not log in, so it falls back to a password. The host that
    // uses the device key is left alone.
    EXPECT_EQ(user->auth, AuthMethod::password);
    EXPECT_FALSE(user->keyId);
    EXPECT_EQ(other->auth, AuthMethod::deviceKey);
    EXPECT_TRUE(state->keys().keys().empty());
    EXPECT_FALSE(secretsFile(dir).contains("ikey_" + key.id.toStdString()));
    // The changed login has to reach hosts.json too; otherwise the next start would load a host
    // that points to a deleted key.
    auto reloaded = waitFor(AppState::load(fileStoreOptions(dir)));
    EXPECT_EQ(reloaded->hosts()[0]->auth, AuthMethod::password);
}

TEST_F(AppStateTest, JumpChainStopsAtCyclesAndFiveHosts) {
    std::vector<HostPtr> hosts;
    for (int i = 0; i < 8; ++i) hosts.push_back(makeHost("h"));
    // Seven hops in a row, two more than the chain may hold.
    for (int i = 0; i < 7; ++i) hosts[i]->jumpHostId = hosts[i + 1]->id;  // 0 → 1 → … → 7
    HostPtr a = makeHost("a");
    HostPtr b = makeHost("b");
    a->jumpHostId = b->id;
    b->jumpHostId = a->id;
    HostPtr self = makeHost("self");
    self->jumpHostId = self->id;
    HostPtr dangling = makeHost("dangling");
    dangling->jumpHostId = QStringLiteral("ffffffffffffffff");
    hosts.insert(hosts.end(), {a, b, self, dangling});
    waitFor(state->addAll(hosts));

    const auto chain = state->jumpChain(*hosts[0]);
    // The chain leaves out the host it starts from: for host 0 it is hosts 1 to 5, nearest first,
    // and hosts 6 and 7 are cut off.
    ASSERT_EQ(chain.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(chain[i], hosts[i + 1]);
    // From "a" the way leads to "b" and back to "a", which ends it, so only "b" is returned. A
    // host that names itself gets an empty chain for the same reason.
    EXPECT_EQ(state->jumpChain(*a), std::vector<HostPtr>{b});
    EXPECT_TRUE(state->jumpChain(*self).empty());
    // A jump id that matches no host ends the chain quietly; it is not an error here.
    EXPECT_TRUE(state->jumpChain(*dangling).empty());
    EXPECT_EQ(state->hostById(b->id), b);
    EXPECT_EQ(state->hostById(std::nullopt), nullptr);
}

TEST_F(AppStateTest, SnippetsAreSavedWhenAsked) {
    // This changes the list in memory only; nothing reaches the disk until saveSnippets().
    state->snippets().push_back({QStringLiteral("up"), QStringLiteral("uptime")});
    waitFor(state->saveSnippets());
    auto reloaded = waitFor(AppState::load(fileStoreOptions(dir)));
    // A first start fills in the default snippets, so the five are four defaults and the one added
    // above.
    EXPECT_EQ(reloaded->snippets().size(), 5u);
    EXPECT_EQ(reloaded->snippets().back().command, QStringLiteral("uptime"));
}

TEST(AppStateLoad, DamagedDataFilesDoNotStopStartUp) {
    TempDir dir;
    // This is well-formed JSON, yet the file still counts as damaged: being readable as JSON is
    // not enough.
    writeFile(
        dir.file(QStringLiteral("hosts.json")),
        R"([{"id":"a","name":"n","addresses":["h"],"port":22,"user":"u","auth":"otp","mode":"plain"}])");
    writeFile(dir.file(QStringLiteral("snippets.json")), "not json");
    writeFile(dir.file(QStringLiteral("keys.json")), R"({"keys":[]})");
    writeFile(dir.file(QStringLiteral("settings.json")), "{\"accent\":");
    auto state = waitFor(AppState::load(fileStoreOptions(dir)));
    EXPECT_TRUE(state->hosts().empty());
    EXPECT_EQ(state->snippets(), SnippetStore::defaults());
    EXPECT_TRUE(state->keys().keys().empty());
    // The broken settings.json does not stop start-up either, but it is not reported among the
    // files set aside. The comparison includes the order of the names.
    EXPECT_EQ(state->dataFilesSetAside(),
              (QStringList{"keys.json", "hosts.json", "snippets.json"}));
    for (const char* name :
         {"hosts.json.damaged-*", "snippets.json.damaged-*", "keys.json.damaged-*"})
        EXPECT_EQ(QDir(dir.path()).entryList({QString::fromUtf8(name)}).size(), 1) << name;
}

TEST(AppStateLoad, NoSecretsInTheLog) {
    TempDir dir;
    // The log is one object for the whole process, so text from earlier tests is cleared first.
    Diag::instance().resetForTesting();
    const QString password = QStringLiteral("correct-horse-battery-staple");
    QString seed;
    QString keyText;
    {
        auto state = waitFor(AppState::load(fileStoreOptions(dir)));
        ssh_key raw = nullptr;
        ASSERT_EQ(ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &raw), SSH_OK);
        const ImportedKey key = waitFor(state->keys().add(SshKey(raw), QStringLiteral("k")));
        HostPtr host = makeHost("web");
        host->auth = AuthMethod::key;
        host->keyId = key.id;
        waitFor(state->upsert(host, password));
        // The secrets are copied out before the state goes away at the end of this block, so the
        // log can be searched for their exact text.
        seed = *waitFor(state->secrets().read(QStringLiteral("device_key_seed")));
        keyText = *waitFor(state->secrets().read(QStringLiteral("ikey_") + key.id));
    }
    // A second start makes the log cover reading the secrets as well as creating and storing them.
    auto again = waitFor(AppState::load(fileStoreOptions(dir)));
    const QString log = Diag::instance().dump();
    EXPECT_FALSE(log.contains(password));
    EXPECT_FALSE(log.contains(seed));
    // The key text has several lines and a leak might show just one of them, so each is searched
    // for alone. The lines that begin with dashes are the same for every key and are left out.
    for (const QString& line : keyText.split(u'\n', Qt::SkipEmptyParts)) {
        if (!line.startsWith(QStringLiteral("-----"))) {
            EXPECT_FALSE(log.contains(line));
        }
    }
}

TEST(AppStateLoad, DamagedDeviceKeySeedStopsStartUp) {
    TempDir dir;
    // A seed that is present but unusable must fail the load. Only a missing one, as on a first
    // start, leads to a new key.
    writeFile(dir.file(QStringLiteral("secrets.json")), R"({"device_key_seed":"short"})");
    EXPECT_THROW(waitFor(AppState::load(fileStoreOptions(dir))), OstrelError);
}

TEST_F(AppStateTest, ListenersHearOfAChangeOnceItIsWrittenAndOfAFailedWrite) {
    std::vector<std::string> seenOnDisk;
    QStringList failures;
    // The listener reads the file at the moment of the signal, so it would catch a notification
    // sent before the write.
    QObject::connect(state.get(), &AppState::changed,
                     [&] { seenOnDisk.push_back(readFile(state->hostStore().path())); });
    QObject::connect(state.get(), &AppState::saveFailed,
                     [&](const QString& file, const QString& reason) {
                         failures << file + QStringLiteral(": ") + reason;
                     });
    HostPtr host = makeHost("web");
    waitFor(state->upsert(host));
    ASSERT_EQ(seenOnDisk.size(), 1u);
    EXPECT_NE(seenOnDisk[0].find(host->id.toStdString()), std::string::npos);
    EXPECT_TRUE(failures.isEmpty());

    // The file cannot be replaced any more (a folder took its name).
    ASSERT_TRUE(QFile::remove(state->hostStore().path()));
    // A file cannot be renamed over a folder, so from here on each save of the hosts fails.
    ASSERT_TRUE(QDir().mkdir(state->hostStore().path()));
    host->name = QStringLiteral("renamed");
    EXPECT_THROW(waitFor(state->persist()), FileError);
    // A failed write emits saveFailed and not changed, so listeners are not told of a state that
    // the disk does not hold.
    EXPECT_EQ(seenOnDisk.size(), 1u);
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures[0].startsWith(QStringLiteral("hosts.json: could not replace hosts.json")))
        << failures[0].toStdString();

    state->snippets().push_back({QStringLiteral("up"), QStringLiteral("uptime")});
    // The snippets have a file of their own, so they can still be saved and announced after the
    // hosts have failed.
    waitFor(state->saveSnippets());
    ASSERT_EQ(seenOnDisk.size(), 2u);
}

TEST(AppStateLoad, DataFolderAndFilesAreMadeOwnerOnly) {
    TempDir parent;
    const QString dir = parent.file(QStringLiteral("ostrel-ssh"));
    ASSERT_TRUE(QDir().mkdir(dir));
    // The mode that mkdir gives depends on the umask, so the wide mode is set explicitly;
    // otherwise the test could pass without anything being tightened.
    ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), 0755), 0);
    for (const char* name : {"hosts.json", "snippets.json", "settings.json", "secrets.json"}) {
        const QString path = dir + u'/' + QString::fromUtf8(name);
        writeFile(path, std::string(name) == "secrets.json" ? "{}" : "[]");
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    }
    writeFile(dir + QStringLiteral("/settings.json"), "{}");
    AppStateOptions options;
    options.dataDir = dir;
    auto state = waitFor(AppState::load(options));
    // Saving a host and a key rewrites one file and creates keys.json, so the checks cover
    // existing, rewritten and new files.
    waitFor(state->upsert(makeHost("web")));
    ssh_key raw = nullptr;
    ASSERT_EQ(ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &raw), SSH_OK);
    waitFor(state->keys().add(SshKey(raw), QStringLiteral("k")));

    EXPECT_EQ(permissionsOf(dir), 0700);
    // Hidden files are listed too, so a leftover file whose name starts with a dot would also have
    // to be owner-only.
    const QStringList files = QDir(dir).entryList(QDir::Files | QDir::Hidden);
    EXPECT_TRUE(files.contains(QStringLiteral("keys.json"))) << files.join(u' ').toStdString();
    for (const QString& name : files)
        EXPECT_EQ(permissionsOf(dir + u'/' + name), 0600) << name.toStdString();

    // A first start makes the folder (and its missing parents) owner-only too.
    AppStateOptions fresh;
    fresh.dataDir = parent.file(QStringLiteral("share/ostrel-ssh"));
    // This folder has no secrets.json, so the file store is not picked. These settings make a
    // keyring appear available but put the secrets in memory, so no real keyring is touched.
    fresh.secretChoice.gdbusProgram = QStringLiteral("/bin/true");
    fresh.secretChoice.sessionBusKnown = [] { return true; };
    fresh.secretChoice.makeKeyringStore = [] { return std::make_unique<MemorySecretStore>(); };
    waitFor(AppState::load(fresh));
    EXPECT_EQ(permissionsOf(parent.file(QStringLiteral("share"))), 0700);
    EXPECT_EQ(permissionsOf(fresh.dataDir), 0700);
}

TEST(AppStateLoad, DamagedSecretsFileStopsStartUpAndIsKept) {
    // One text is cut off in the middle, the other is valid JSON but not an object; both count as
    // damaged.
    for (const std::string& damaged : {std::string("{\"device_key_seed\":"), std::string("[1]")}) {
        TempDir dir;
        const QString path = dir.file(QStringLiteral("secrets.json"));
        writeFile(path, damaged);
        // A try block is used because the exception's copy() is checked too. Any other exception
        // type leaves the test and is reported as a failure.
        try {
            waitFor(AppState::load(fileStoreOptions(dir)));
            ADD_FAILURE() << "start-up should fail for " << damaged;
        } catch (const SecretsFileDamaged& e) {
            EXPECT_TRUE(e.copy().startsWith(QStringLiteral("secrets.json.damaged-")));
        }
        // Start-up stops before it writes anything to this path: a new key saved here would wipe
        // out whatever could still be recovered by hand.
        EXPECT_EQ(readFile(path), damaged);  // no new device key written over it
        const QStringList copies =
            QDir(dir.path()).entryList({QStringLiteral("secrets.json.damaged-*")});
        ASSERT_EQ(copies.size(), 1) << damaged;
        EXPECT_EQ(readFile(dir.file(copies[0])), damaged);
        EXPECT_EQ(permissionsOf(dir.file(copies[0])), 0600);
    }
}

TEST(AppStateLoad, DamagedFileThatCannotBeCopiedIsKeptAndNotSaved) {
    TempDir dir;
    const QString hostsPath = dir.file(QStringLiteral("hosts.json"));
    // This makes 8002 bytes, about twice the limit set below, so a full copy cannot be written.
    const std::string damaged = "[" + std::string(8000, ' ') + "{";
    writeFile(hostsPath, damaged);
    AppStateOptions options = fileStoreOptions(dir);
    std::unique_ptr<AppState> state;
    {
        // The limit ends with this block. The save that fails further down is therefore refused
        // because the damaged file is being kept, not for lack of room.
        FileSizeLimit limit(4096);  // no room for the copy; the small files still fit
        state = waitFor(AppState::load(options));
    }
    EXPECT_TRUE(state->dataFilesSetAside().isEmpty());
    EXPECT_EQ(state->dataFilesKeptAsIs(), QStringList{QStringLiteral("hosts.json")});
    EXPECT_TRUE(QDir(dir.path()).entryList({QStringLiteral("hosts.json.damaged-*")}).isEmpty());

    QStringList failures;
    QObject::connect(state.get(), &AppState::saveFailed,
                     [&](const QString& file, const QString&) { failures << file; });
    // The file on disk is the only copy of the user's data, so saving over it is refused and
    // reported, and its bytes stay as they were.
    EXPECT_THROW(waitFor(state->upsert(makeHost("web"))), FileError);
    EXPECT_EQ(failures, QStringList{QStringLiteral("hosts.json")});
    EXPECT_EQ(readFile(hostsPath), damaged);
}

// A keyring that stays locked, or that the user declines on first use (cancelling the
// creation of its collection), does not stop start-up and never moves the secrets to a file:
// this run goes on without them, and the next start asks the keyring again.
TEST(AppStateLoad, DeclinedKeyringStartsWithoutItsSecrets) {
    enum class Case { lockedAndDeclined, firstUseCancelled };
    for (const Case which : {Case::lockedAndDeclined, Case::firstUseCancelled}) {
        TempDir dir;
        Diag::instance().resetForTesting();
        // The store reports its write attempts to this list, which lies outside it, so they can be
        // read whatever becomes of the store.
        std::vector<QString> writesTried;
        MemorySecretStore* keyring = nullptr;
        AppStateOptions options;
        options.dataDir = dir.path();
        options.secretChoice.gdbusProgram = QStringLiteral("/bin/true");
        options.secretChoice.sessionBusKnown = [] { return true; };
        options.secretChoice.makeKeyringStore = [&] {
            auto store = std::make_unique<MemorySecretStore>();
            store->writesTried = &writesTried;
            if (which == Case::lockedAndDeclined) {
                store->values[QStringLiteral("device_key_seed")] =
                    QStringLiteral("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
                // A locked store holds a key already and asks to be unlocked. The other case has
                // nothing stored and fails on the first write, as when the user cancels the
                // creation of the collection.
                store->locked = true;
            } else {
                store->failWrites = true;
            }
            keyring = store.get();
            return store;
        };
        // The load is not awaited here: it stops at the unlock question, which the test has to
        // answer while the load is still running.
        Task<std::unique_ptr<AppState>> loading = AppState::load(options);
        if (which == Case::lockedAndDeclined) {
            // The keyring pointer is empty until the load creates the store, so both are polled.
            // The 500 rounds keep a load that never asks from hanging the test.
            for (int i = 0; i < 500 && (!keyring || keyring->unlockAsked == 0); ++i) settle();
            ASSERT_TRUE(keyring && keyring->unlockAsked == 1);
            keyring->answerUnlock(false);
        }
        std::unique_ptr<AppState> state = waitFor(loading);

        EXPECT_TRUE(state->keyringUnavailable());
        EXPECT_FALSE(state->deviceKeyAvailable());
        EXPECT_FALSE(state->secrets().keepsSecrets());
        // No device key written over the one in the keyring; on first use only the one
        // attempt that the user declined.
        EXPECT_EQ(writesTried, which == Case::lockedAndDeclined
                                   ? std::vector<QString>{}
                                   : std::vector<QString>{QStringLiteral("device_key_seed")});
        EXPECT_TRUE(
            logText().contains(QStringLiteral("its secrets are unavailable until the next start")))
            << logText().toStdString();
        EXPECT_FALSE(logText().contains(QStringLiteral("file store")));

        // A typed password serves this run and is saved nowhere.
        HostPtr host = makeHost("web");
        host->auth = AuthMethod::password;
        waitFor(state->upsert(host, QStringLiteral("typed")));
        EXPECT_EQ(waitFor(state->secrets().read(QStringLiteral("pw_") + host->id)),
                  QStringLiteral("typed"));
        // The typed password is also what a connection would be given, so password hosts stay
        // usable in this run.
        EXPECT_EQ(waitFor(state->optionsFor(host)).password, QStringLiteral("typed"));
        // The count is the same as before the upsert, which shows that the typed password was not
        // offered to the keyring.
        EXPECT_EQ(writesTried.size(), which == Case::lockedAndDeclined ? 0u : 1u);
        EXPECT_EQ(state->hosts().size(), 1u);

        // What needs the device key or a saved key fails with a clear error.
        HostPtr keyHost = makeHost("device key");
        keyHost->auth = AuthMethod::deviceKey;
        // Adding such a host works, since it needs no secret; the error comes only when its
        // connection options are asked for.
        waitFor(state->addAll({keyHost}));
        EXPECT_THROW(waitFor(state->optionsFor(keyHost)), KeyringUnavailable);
        ssh_key raw = nullptr;
        ASSERT_EQ(ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &raw), SSH_OK);
        EXPECT_THROW(waitFor(state->keys().add(SshKey(raw), QStringLiteral("k"))),
                     KeyringUnavailable);
        // The key could not be stored, so it must not be listed either; a listed key without its
        // secret could not be used.
        EXPECT_TRUE(state->keys().keys().empty());

        EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("secrets.json"))));
    }
}
