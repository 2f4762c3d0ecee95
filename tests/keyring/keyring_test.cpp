// Runs under tests/support/with-keyring.sh: a private session bus with an unlocked
// gnome-keyring.

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

#include "app/app_state.h"
#include "core/diag/diag.h"
#include "core/secrets/secret_store.h"
#include "support/test_support.h"

using namespace ostrel;
using namespace ostrel::test;

// The first read expects nothing under this name, so the test needs a keyring without that entry;
// its own remove at the end brings that state back. waitFor finishes each operation before the
// next starts, so a read sees the write before it.
TEST(SecureSecretStore, WriteReadOverwriteDelete) {
    SecureSecretStore store;
    const QString name = QStringLiteral("pw_0123456789abcdef");
    EXPECT_EQ(waitFor(store.read(name)), std::nullopt);
    waitFor(store.write(name, QStringLiteral("first")));
    EXPECT_EQ(waitFor(store.read(name)), QStringLiteral("first"));
    // This value has a space and a character outside ASCII, so the next read proves both that a
    // write replaces the old value and that the text comes back undamaged.
    waitFor(store.write(name, QStringLiteral("zweite Zeile ✓")));
    EXPECT_EQ(waitFor(store.read(name)), QStringLiteral("zweite Zeile ✓"));
    waitFor(store.remove(name));
    EXPECT_EQ(waitFor(store.read(name)), std::nullopt);
    // Removing an absent name must succeed quietly, so a caller can delete without reading first.
    EXPECT_NO_THROW(waitFor(store.remove(QStringLiteral("never-there"))));
}

TEST(SecureSecretStore, ChosenWhenTheKeyringAnswers) {
    TempDir dir;
    SecretStoreChoice choice;
    choice.directory = dir.path();
    auto store = waitFor(chooseSecretStore(choice));
    EXPECT_TRUE(store->isKeyring());
}

TEST(SecureSecretStore, DeviceKeyLivesInTheKeyringAndSurvivesARestart) {
    TempDir dir;
    // The last check searches the log for "file store", so lines left by an earlier test must not
    // be in it.
    Diag::instance().resetForTesting();
    AppStateOptions options;
    options.dataDir = dir.path();
    auto first = waitFor(AppState::load(options));
    EXPECT_TRUE(first->secrets().isKeyring());
    const auto seed = waitFor(first->secrets().read(QStringLiteral("device_key_seed")));
    // An ASSERT, because the next line dereferences the optional, which is undefined when it is
    // empty.
    ASSERT_TRUE(seed);
    EXPECT_EQ(seed->size(), 44);
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("secrets.json"))));

    // Loading again from the same options stands in for the restart. A key made anew would differ,
    // so an equal public key and id show that the stored seed was used.
    auto second = waitFor(AppState::load(options));
    EXPECT_EQ(second->devicePublicKey(), first->devicePublicKey());
    EXPECT_EQ(second->deviceId(), first->deviceId());
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("secrets.json"))));
    EXPECT_FALSE(logText().contains(QStringLiteral("file store")));
}

namespace {

// Runs gdbus on the private session bus; true when it exits with status 0.
bool secretServiceCall(const QString& objectPath, const QString& method,
                       const QStringList& arguments) {
    QProcess gdbus;
    // QProcess passes each list element as one argument without a shell, so values with brackets
    // and quotes need no escaping.
    gdbus.start(QStringLiteral("gdbus"),
                QStringList{QStringLiteral("call"), QStringLiteral("--session"),
                            QStringLiteral("--dest"), QStringLiteral("org.freedesktop.secrets"),
                            QStringLiteral("--object-path"), objectPath,
                            QStringLiteral("--method"), method} +
                    arguments);
    // waitForFinished is false on a timeout or when gdbus can't be started, and the exit code
    // means something only after a normal exit, hence this order.
    return gdbus.waitForFinished(10000) && gdbus.exitStatus() == QProcess::NormalExit &&
           gdbus.exitCode() == 0;
}

const QString kLoginCollection = QStringLiteral("/org/freedesktop/secrets/collection/login");

}  // namespace

// Without Qt's GLib dispatcher nothing runs libsecret's callbacks unless the store does.
TEST(SecureSecretStore, UsedByTheAppWithoutQtsGlibEventLoop) {
    TempDir dir;
    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QT_NO_GLIB"), QStringLiteral("1"));
    app.setProcessEnvironment(env);
    // waitForReadyRead watches only the current read channel, which is standard output by default;
    // the log text is read from standard error.
    app.setReadChannel(QProcess::StandardError);
    app.start(QStringLiteral(OSTREL_BINARY),
              {QStringLiteral("--data-dir"), dir.file(QStringLiteral("data")),
               QStringLiteral("--verbose")});
    QString log;
    // At most 300 turns of up to 100 ms, so about 30 s. The loop ends early when the app exits or
    // its first-frame line has arrived.
    for (int i = 0; i < 300 && app.state() != QProcess::NotRunning &&
                    !log.contains(QStringLiteral(" first frame after "));
         ++i) {
        app.waitForReadyRead(100);
        log += QString::fromUtf8(app.readAllStandardError());
    }
    app.terminate();
    app.waitForFinished(10000);
    // Picks up what was written between the last turn and the exit, so the "file store" check
    // below covers the shutdown too.
    log += QString::fromUtf8(app.readAllStandardError());
    EXPECT_TRUE(log.contains(QStringLiteral(" first frame after "))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("file store"))) << log.toStdString();
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("data/secrets.json"))));

    // The seed it made is in the keyring.
    SecureSecretStore store;
    const auto seed = waitFor(store.read(QStringLiteral("device_key_seed")));
    ASSERT_TRUE(seed);
    EXPECT_EQ(seed->size(), 44);
}

// A locked keyring is never a reason to start keeping secrets in a file.
TEST(SecureSecretStore, LockedKeyringMakesNoSecretsFile) {
    // The entry has to be written while the collection is still unlocked. Nothing here unlocks it
    // again, so a test that needs to read secrets belongs before this one.
    TempDir dir;
    Diag::instance().resetForTesting();
    SecureSecretStore store;
    waitFor(store.write(QStringLiteral("device_key_seed"), QStringLiteral("c2VlZA==")));
    EXPECT_EQ(waitFor(store.presence(QStringLiteral("device_key_seed"))),
              KeyringStore::Presence::unlocked);
    EXPECT_EQ(waitFor(store.presence(QStringLiteral("never-there"))),
              KeyringStore::Presence::absent);
    // Lock takes an array of object paths, so the path is wrapped in GVariant text:
    // ['/org/freedesktop/secrets/collection/login']. If the call failed, the checks below would
    // run against an unlocked keyring, hence the ASSERT.
    ASSERT_TRUE(secretServiceCall(QStringLiteral("/org/freedesktop/secrets"),
                                  QStringLiteral("org.freedesktop.Secret.Service.Lock"),
                                  {QStringLiteral("['%1']").arg(kLoginCollection)}));
    EXPECT_EQ(waitFor(store.presence(QStringLiteral("device_key_seed"))),
              KeyringStore::Presence::locked);

    // No prompter runs on this bus: the unlock prompt is dismissed, and the store chosen
    // keeps nothing (this run goes on without the keyring's secrets).
    SecretStoreChoice choice;
    choice.directory = dir.path();
    auto chosen = waitFor(chooseSecretStore(choice), std::chrono::seconds(20));
    EXPECT_FALSE(chosen->isKeyring());
    // Not being the keyring would also fit a file store; this check, the log and the missing file
    // rule that out.
    EXPECT_FALSE(chosen->keepsSecrets());
    EXPECT_TRUE(logText().contains(QStringLiteral("keyring locked, waiting for it to be unlocked")))
        << logText().toStdString();
    EXPECT_FALSE(logText().contains(QStringLiteral("file store")));
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("secrets.json"))));
}

namespace {

// Starts the app on this bus and reads its log until the first frame (or its end).
struct AppRun {
    QString log;
    bool painted = false;
    // Sampled before the app is told to terminate, so true means it did not end by itself during
    // the wait.
    bool stillRunning = false;
};

// The app is stopped before this returns, so the caller can check the files in dir afterwards. A
// process that outlives the 10 s wait is killed when the QProcess is destroyed.
AppRun runApp(const TempDir& dir) {
    AppRun run;
    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    app.setProcessEnvironment(env);
    app.setReadChannel(QProcess::StandardError);
    app.start(QStringLiteral(OSTREL_BINARY),
              {QStringLiteral("--data-dir"), dir.file(QStringLiteral("data")),
               QStringLiteral("--verbose")});
    for (int i = 0; i < 300 && app.state() != QProcess::NotRunning &&
                    !run.log.contains(QStringLiteral(" first frame after "));
         ++i) {
        app.waitForReadyRead(100);
        run.log += QString::fromUtf8(app.readAllStandardError());
    }
    // Both flags must be set before terminate(): later, the state would no longer tell whether the
    // app had stayed up.
    run.painted = run.log.contains(QStringLiteral(" first frame after "));
    run.stillRunning = app.state() == QProcess::Running;
    app.terminate();
    app.waitForFinished(10000);
    run.log += QString::fromUtf8(app.readAllStandardError());
    return run;
}

}  // namespace

// A keyring that stays locked (nobody answers its prompt), or whose collection does not
// exist and cannot be made (the user cancelled creating it), is not fatal: the app starts
// without its secrets, writes no secrets.json, and asks again at the next start. Runs last:
// it removes the keyring's collection.
TEST(SecureSecretStore, AppStartsWhenTheKeyringIsLockedOrHasNoCollection) {
    ASSERT_TRUE(secretServiceCall(QStringLiteral("/org/freedesktop/secrets"),
                                  QStringLiteral("org.freedesktop.Secret.Service.Lock"),
                                  {QStringLiteral("['%1']").arg(kLoginCollection)}));
    // The order matters: "no collection" deletes the collection that the "locked" run needs.
    for (const char* state : {"locked", "no collection"}) {
        if (std::string(state) == "no collection") {
            ASSERT_TRUE(secretServiceCall(
                kLoginCollection, QStringLiteral("org.freedesktop.Secret.Collection.Delete"), {}));
        }
        // Made anew for each state, so a file left by the first run can't affect the second.
        TempDir dir;
        const AppRun run = runApp(dir);
        EXPECT_TRUE(run.painted) << state << "\n" << run.log.toStdString();
        EXPECT_TRUE(run.stillRunning) << state;
        EXPECT_TRUE(
            run.log.contains(QStringLiteral("its secrets are unavailable until the next start")))
            << state << "\n"
            << run.log.toStdString();
        EXPECT_FALSE(run.log.contains(QStringLiteral("file store"))) << state;
        EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("data/secrets.json")))) << state;
    }
}
