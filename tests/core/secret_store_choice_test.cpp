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
    writeFile(path, "#!/bin/sh\n" + body + "\n");
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

class SecretChoiceTest : public ::testing::Test {
protected:
    void SetUp() override { Diag::instance().resetForTesting(); }

    SecretStoreChoice choice(const QString& gdbus, bool keyringSilent = false,
                             bool seedLocked = false) {
        SecretStoreChoice c;
        c.directory = dir.path();
        c.clock = &clock;
        c.gdbusProgram = gdbus;
        c.makeKeyringStore = [this, keyringSilent, seedLocked] {
            auto store = std::make_unique<MemorySecretStore>();
            store->silent = keyringSilent;
            if (seedLocked) {
                store->values[QStringLiteral("device_key_seed")] = QStringLiteral("seed");
                store->locked = true;
            }
            keyringMade = true;
            keyring = store.get();
            return store;
        };
        return c;
    }

    // Runs the event loop until the keyring stand-in was made.
    void waitForKeyring() {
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
    Task<std::unique_ptr<SecretStore>> choosing =
        chooseSecretStore(choice(dir.file(QStringLiteral("missing-gdbus")), true));
    keyringMade = false;
    waitForKeyring();
    clock.advance(3s);
    EXPECT_FALSE(waitFor(choosing)->isKeyring());
    EXPECT_TRUE(logText().endsWith(QStringLiteral(
        " secure storage unavailable, using file store: secure storage read timed out")));
}

// The user may type at the keyring's unlock prompt for longer than any probe limit.
TEST_F(SecretChoiceTest, LockedKeyringWaitsForTheUsersAnswerAndNeverMakesTheFile) {
    for (const bool unlocked : {true, false}) {
        Diag::instance().resetForTesting();
        keyringMade = false;
        Task<std::unique_ptr<SecretStore>> choosing =
            chooseSecretStore(choice(fakeGdbus(dir, "exit 0"), false, true));
        waitForKeyring();
        for (int i = 0; i < 100 && keyring->unlockAsked == 0; ++i) settle();
        ASSERT_EQ(keyring->unlockAsked, 1);
        clock.advance(10min);
        settle();
        EXPECT_FALSE(choosing.isDone());
        EXPECT_FALSE(secretsFileExists());

        keyring->answerUnlock(unlocked);
        if (unlocked) {
            EXPECT_TRUE(waitFor(choosing)->isKeyring());
        } else {
            EXPECT_THROW(waitFor(choosing), KeyringLocked);  // the next start asks again
        }
        EXPECT_FALSE(secretsFileExists());
        EXPECT_TRUE(
            logText().endsWith(QStringLiteral(" keyring locked, waiting for it to be unlocked")));
    }
}

TEST_F(SecretChoiceTest, HangingGdbusIsKilledAfterTwoSeconds) {
    const QString pidFile = dir.file(QStringLiteral("pid"));
    Task<std::unique_ptr<SecretStore>> choosing = chooseSecretStore(
        choice(fakeGdbus(dir, "echo $$ > '" + pidFile.toStdString() + "'; exec sleep 60")));
    for (int i = 0; i < 500 && readFile(pidFile).empty(); ++i) QThread::msleep(10);
    const int pid = std::stoi(readFile(pidFile));

    clock.advance(1999ms);
    EXPECT_FALSE(choosing.isDone());
    clock.advance(1ms);
    auto store = waitFor(choosing);
    EXPECT_FALSE(store->isKeyring());
    EXPECT_TRUE(
        logText().contains(QStringLiteral("no responsive Secret Service, using file store")));
    // The process is gone (killed and reaped).
    bool gone = false;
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
    waitForKeyring();
    clock.advance(2999ms);
    EXPECT_FALSE(choosing.isDone());
    clock.advance(1ms);
    auto store = waitFor(choosing);
    EXPECT_FALSE(store->isKeyring());
    EXPECT_TRUE(logText().endsWith(QStringLiteral(
        " secure storage unavailable, using file store: secure storage read timed out")));
}
