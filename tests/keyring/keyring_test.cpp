// Runs under tests/support/with-keyring.sh: a private session bus with an unlocked
// gnome-keyring.

#include <gtest/gtest.h>

#include <QFile>

#include "app/app_state.h"
#include "core/diag/diag.h"
#include "core/secrets/secret_store.h"
#include "support/test_support.h"

using namespace ostrel;
using namespace ostrel::test;

TEST(SecureSecretStore, WriteReadOverwriteDelete) {
    SecureSecretStore store;
    const QString name = QStringLiteral("pw_0123456789abcdef");
    EXPECT_EQ(waitFor(store.read(name)), std::nullopt);
    waitFor(store.write(name, QStringLiteral("first")));
    EXPECT_EQ(waitFor(store.read(name)), QStringLiteral("first"));
    waitFor(store.write(name, QStringLiteral("zweite Zeile ✓")));
    EXPECT_EQ(waitFor(store.read(name)), QStringLiteral("zweite Zeile ✓"));
    waitFor(store.remove(name));
    EXPECT_EQ(waitFor(store.read(name)), std::nullopt);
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
    Diag::instance().resetForTesting();
    AppStateOptions options;
    options.dataDir = dir.path();
    auto first = waitFor(AppState::load(options));
    EXPECT_TRUE(first->secrets().isKeyring());
    const auto seed = waitFor(first->secrets().read(QStringLiteral("device_key_seed")));
    ASSERT_TRUE(seed);
    EXPECT_EQ(seed->size(), 44);
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("secrets.json"))));

    auto second = waitFor(AppState::load(options));
    EXPECT_EQ(second->devicePublicKey(), first->devicePublicKey());
    EXPECT_EQ(second->deviceId(), first->deviceId());
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("secrets.json"))));
    EXPECT_FALSE(logText().contains(QStringLiteral("file store")));
}
