/*
 * Checks how chooseSecretStore settles on the keyring or the file store. The fixture's tests hand
 * it a SecretStoreChoice in which a shell script plays gdbus, a memory store plays the keyring and
 * a FakeClock keeps the time, so its limits run out only when a test advances that clock. The
 * outcome is judged by isKeyring(), by whether the keyring factory ran, by secrets.json on disk
 * and by the log text. A separate test covers sessionBusAddressKnown(), which reads the process
 * environment.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <QFile>
#include <QThread>

#include "core/diag/diag.h"
#include "core/secrets/secret_store.h"
#include "support/fake_clock.h"
#include "support/memory_secret_store.h"
#include "support/test_support.h"

using namespace ostrel;
using namespace ostrel::test;
using namespace std::chrono_literals;

namespace {

// A stand-in for gdbus: a shell script with the given body.
QString fakeGdbus(const TempDir& dir, const std::string& body) {
    const QString path = dir.file(QStringLiteral("gdbus"));
    // The script is started directly through its "#!" line, so it needs the execute bit.
    // setPermissions replaces the whole set, which is why read and write are named as well.
    writeFile(path, "#!/bin/sh\n" + body + "\n");
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

class SecretChoiceTest : public ::testing::Test {
protected:
    // Diag is one instance for the whole process: lines left by an earlier test would upset the
    // checks on logText().
    void SetUp() override { Diag::instance().resetForTesting(); }

    // The result points at the fixture's clock and its factory captures `this`, so a choice must
    // not be used after its test has ended.
    SecretStoreChoice choice(const QString& gdbus, bool keyringSilent = false,
                             bool seedLocked = false) {
        SecretStoreChoice c;
        c.directory = dir.path();
        c.clock = &clock;
        c.gdbusProgram = gdbus;
        // Claims a session bus whatever the test machine has, so that the ping script gets its
        // turn.
        c.sessionBusKnown = [] { return true; };
        c.makeKeyringStore = [this, keyringSilent, seedLocked] {
            auto store = std::make_unique<MemorySecretStore>();
            store->silent = keyringSilent;
            if (seedLocked) {
                // A value that exists but cannot be read yet. The locked test later expects a read
                // of this same key to find nothing.
                store->values[QStringLiteral("device_key_seed")] = QStringLiteral("seed");
                store->locked = true;
            }
            keyringMade = true;
            // Taken before the return, because ownership leaves with the unique_ptr.
            keyring = store.get();
            return store;
        };
        return c;
    }

    // Runs the event loop until the keyring stand-in was made.
    void waitForKeyring() {
        // The ping is a real process that the fake clock cannot hurry, so this waits in real time:
        // up to 500 rounds of 10 ms, about 5 s besides the event handling.
        for (int i = 0; i < 500 && !keyringMade; ++i) {
            settle();
            if (!keyringMade) QThread::msleep(10);
        }
        ASSERT_TRUE(keyringMade);
    }

    bool secretsFileExists() const {
        return QFile::exists(dir.file(QStringLiteral("secrets.json")));
    }

    TempDir dir;
    FakeClock clock;
    bool keyringMade = false;
    MemorySecretStore* keyring = nullptr;  // owned by the chosen store, once chosen
};

}  // namespace

// The script would answer the ping with success, so only the file's presence can explain why the
// factory never ran.
TEST_F(SecretChoiceTest, ExistingSecretsFileIsUsedWithoutAskingTheKeyring) {
    writeFile(dir.file(QStringLiteral("secrets.json")), "{}");
    auto store = waitFor(chooseSecretStore(choice(fakeGdbus(dir, "exit 0"))));
    EXPECT_FALSE(store->isKeyring());
    EXPECT_FALSE(keyringMade);
    EXPECT_EQ(logText(), QString());
}

TEST_F(SecretChoiceTest, NoAnswerToThePingMeansTheFileStore) {
    auto store = waitFor(chooseSecretStore(choice(fakeGdbus(dir, "exit 1"))));
    EXPECT_FALSE(store->isKeyring());
    // endsWith leaves room for whatever the log puts before a message, and shows that nothing was
    // logged after it.
    EXPECT_TRUE(
        logText().endsWith(QStringLiteral(" no responsive Secret Service, using file store")));
    EXPECT_FALSE(keyringMade);
    EXPECT_FALSE(secretsFileExists());  // made on first write
}

// A ping that cannot be sent is no failed probe: the look at the keyring decides.
TEST_F(SecretChoiceTest, WithoutGdbusTheKeyringItselfIsAsked) {
    auto store =
        waitFor(chooseSecretStore(choice(dir.file(QStringLiteral("missing-gdbus")))));
    EXPECT_TRUE(store->isKeyring());
    EXPECT_EQ(logText(), QString());

    Diag::instance().resetForTesting();
    // Second round, with a keyring that never answers: now the read's time limit has to decide.
    Task<std::unique_ptr<SecretStore>> choosing =
        chooseSecretStore(choice(dir.file(QStringLiteral("missing-gdbus")), true));
    // The first round left the flag set, and waitForKeyring would return at once. Clearing it here
    // works only as long as the factory does not run inside the call above.
    keyringMade = false;
    waitForKeyring();
    clock.advance(3s);
    EXPECT_FALSE(waitFor(choosing)->isKeyring());
    EXPECT_TRUE(logText().endsWith(QStringLiteral(
        " secure storage unavailable, using file store: secure storage read timed out")));
}

// The user may type at the keyring's unlock prompt for longer than any probe limit. A
// keyring left locked is no reason to fall back to the file for good: this run goes on
// without its secrets, and the next start asks again.
TEST_F(SecretChoiceTest, LockedKeyringWaitsForTheUsersAnswerAndNeverMakesTheFile) {
    enum class Answer { unlocked, declined, failed };
    for (const Answer answer : {Answer::unlocked, Answer::declined, Answer::failed}) {
        Diag::instance().resetForTesting();
        // Each round makes a keyring of its own, so the flag must be down before waitForKeyring is
        // used again.
        keyringMade = false;
        Task<std::unique_ptr<SecretStore>> choosing =
            chooseSecretStore(choice(fakeGdbus(dir, "exit 0"), false, true));
        waitForKeyring();
        // The unlock request comes some turns of the event loop after the factory ran, so it is
        // polled for. The answer below must not be given before the request exists.
        for (int i = 0; i < 100 && keyring->unlockAsked == 0; ++i) settle();
        ASSERT_EQ(keyring->unlockAsked, 1);
        // Far beyond the 2 s for the ping and the 3 s for a read: neither limit may end the wait
        // for the user.
        clock.advance(10min);
        settle();
        EXPECT_FALSE(choosing.isDone());
        EXPECT_FALSE(secretsFileExists());

        if (answer == Answer::failed)
            keyring->failUnlock(
                QStringLiteral("keyring: Object does not exist at path "
                               "“/org/freedesktop/secrets/collection/login”"));
        else
            keyring->answerUnlock(answer == Answer::unlocked);
        auto store = waitFor(choosing);
        if (answer == Answer::unlocked) {
            EXPECT_TRUE(store->isKeyring());
            EXPECT_TRUE(store->keepsSecrets());
            EXPECT_TRUE(logText().endsWith(
                QStringLiteral(" keyring locked, waiting for it to be unlocked")));
        } else {
            EXPECT_FALSE(store->isKeyring());
            EXPECT_FALSE(store->keepsSecrets());
            // The keyring does hold this seed. The store used for this run reports it as absent
            // instead of failing.
            EXPECT_EQ(waitFor(store->read(QStringLiteral("device_key_seed"))), std::nullopt);
            // What is typed during this run can be read back, yet the check after the branches
            // finds no secrets.json: it is not kept on disk there.
            waitFor(store->write(QStringLiteral("pw_1"), QStringLiteral("typed")));
            EXPECT_EQ(waitFor(store->read(QStringLiteral("pw_1"))), QStringLiteral("typed"));
            EXPECT_TRUE(logText().contains(
                QStringLiteral("its secrets are unavailable until the next start")));
            EXPECT_FALSE(logText().contains(QStringLiteral("file store")));
        }
        EXPECT_FALSE(secretsFileExists());
    }
}

// With no session bus there is nobody to ping: the file store is chosen without waiting
// out gdbus's time limit.
TEST_F(SecretChoiceTest, WithoutASessionBusTheFileStoreIsChosenWithoutAPing) {
    const QString ran = dir.file(QStringLiteral("gdbus-ran"));
    // A ping sent by mistake would show twice: the script leaves a file behind, and then hangs
    // while the fake clock stands still.
    SecretStoreChoice c =
        choice(fakeGdbus(dir, "touch '" + ran.toStdString() + "'; exec sleep 60"));
    c.sessionBusKnown = [] { return false; };
    auto store = waitFor(chooseSecretStore(c));  // the fake clock never reaches 2 s
    EXPECT_FALSE(store->isKeyring());
    EXPECT_TRUE(logText().endsWith(
        QStringLiteral(" no session bus, no responsive Secret Service, using file store")));
    EXPECT_FALSE(QFile::exists(ran));
    EXPECT_FALSE(keyringMade);
}

// The bus is there when its address is given or its socket is where the runtime folder says.
TEST(SessionBus, KnownFromTheAddressOrTheRuntimeFolder) {
    TempDir runtime;
    // qgetenv gives a null array for an unset variable and an empty one for a variable set to
    // nothing; `restore` relies on that difference.
    const QByteArray savedAddress = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    struct Case {
        const char* address;  // nullptr: unset
        bool runtimeSet;
        bool busFile;
        bool known;
    };
    // An empty address counts as none: {"", true, false} is unknown because the runtime folder
    // holds no "bus" either. A given address is taken at its word, even though /nonexistent is not
    // there.
    for (const Case& c : {Case{nullptr, false, false, false}, Case{nullptr, true, false, false},
                          Case{"", true, false, false}, Case{nullptr, true, true, true},
                          Case{"unix:path=/nonexistent", false, false, true}}) {
        if (c.address)
            qputenv("DBUS_SESSION_BUS_ADDRESS", c.address);
        else
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        if (c.runtimeSet)
            qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
        else
            qunsetenv("XDG_RUNTIME_DIR");
        // The rows share one folder, so a "bus" file from an earlier row must go first. An
        // ordinary empty file is enough to count as the socket.
        QFile::remove(runtime.file(QStringLiteral("bus")));
        if (c.busFile) writeFile(runtime.file(QStringLiteral("bus")), "");
        EXPECT_EQ(sessionBusAddressKnown(), c.known)
            << (c.address ? c.address : "(unset)") << " " << c.runtimeSet << c.busFile;
    }
    auto restore = [](const char* name, const QByteArray& value) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    };
    // The environment belongs to the whole process, so later tests would see the last row's
    // values.
    restore("DBUS_SESSION_BUS_ADDRESS", savedAddress);
    restore("XDG_RUNTIME_DIR", savedRuntime);
}

TEST_F(SecretChoiceTest, HangingGdbusIsKilledAfterTwoSeconds) {
    // "$$" is the shell's process id, and exec keeps it: the number in the file is that of the
    // sleeping process which has to be killed.
    const QString pidFile = dir.file(QStringLiteral("pid"));
    Task<std::unique_ptr<SecretStore>> choosing = chooseSecretStore(
        choice(fakeGdbus(dir, "echo $$ > '" + pidFile.toStdString() + "'; exec sleep 60")));
    for (int i = 0; i < 500 && readFile(pidFile).empty(); ++i) QThread::msleep(10);
    const int pid = std::stoi(readFile(pidFile));

    // 1999 ms + 1 ms lands exactly on the 2 s limit, so a shorter limit fails the first check and
    // a longer one leaves the choice waiting.
    clock.advance(1999ms);
    EXPECT_FALSE(choosing.isDone());
    clock.advance(1ms);
    auto store = waitFor(choosing);
    EXPECT_FALSE(store->isKeyring());
    EXPECT_TRUE(
        logText().contains(QStringLiteral("no responsive Secret Service, using file store")));
    // The process is gone (killed and reaped).
    bool gone = false;
    // Signal 0 delivers nothing and only asks whether the process exists. A killed child that has
    // not been reaped still exists, so settle() must give the event loop the chance to collect it.
    for (int i = 0; i < 500 && !gone; ++i) {
        settle();
        gone = ::kill(pid, 0) != 0;
        if (!gone) QThread::msleep(10);
    }
    EXPECT_TRUE(gone);
}

TEST_F(SecretChoiceTest, KeyringThatAnswersIsUsed) {
    auto store = waitFor(chooseSecretStore(choice(fakeGdbus(dir, "exit 0"))));
    EXPECT_TRUE(store->isKeyring());
    EXPECT_EQ(logText(), QString());
}

TEST_F(SecretChoiceTest, KeyringThatDoesNotAnswerAReadIn3SecondsFallsBackToTheFile) {
    Task<std::unique_ptr<SecretStore>> choosing =
        chooseSecretStore(choice(fakeGdbus(dir, "exit 0"), true));
    // The read's 3 s start only once there is a keyring to read from; time advanced earlier would
    // not count towards them.
    waitForKeyring();
    clock.advance(2999ms);
    EXPECT_FALSE(choosing.isDone());
    clock.advance(1ms);
    auto store = waitFor(choosing);
    EXPECT_FALSE(store->isKeyring());
    EXPECT_TRUE(logText().endsWith(QStringLiteral(
        " secure storage unavailable, using file store: secure storage read timed out")));
}
