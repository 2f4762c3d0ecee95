#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "app/app_state.h"
#include "core/diag/diag.h"
#include "support/test_support.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {

// The file store is used when secrets.json exists; no D-Bus is needed.
AppStateOptions fileStoreOptions(const TempDir& dir) {
    if (!QFile::exists(dir.file(QStringLiteral("secrets.json"))))
        writeFile(dir.file(QStringLiteral("secrets.json")), "{}");
    AppStateOptions options;
    options.dataDir = dir.path();
    return options;
}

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
    Task<void> upsert = state->upsert(host, QStringLiteral("s3cret"));
    EXPECT_EQ(state->hosts().size(), 1u);  // the list changes before anything is written
    waitFor(upsert);
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(secretsFile(dir)["pw_" + host->id.toStdString()], "s3cret");

    // Same id: replaced, not appended.
    auto edited = std::make_shared<Host>(*host);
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
    waitFor(state->upsert(jump, QStringLiteral("pw")));

    waitFor(state->remove(jump));
    EXPECT_EQ(state->hosts().size(), 2u);
    EXPECT_FALSE(a->jumpHostId);
    EXPECT_FALSE(b->jumpHostId);
    EXPECT_FALSE(secretsFile(dir).contains("pw_" + jump->id.toStdString()));
    const std::string saved = readFile(state->hostStore().path());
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
    EXPECT_EQ(user->auth, AuthMethod::password);
    EXPECT_FALSE(user->keyId);
    EXPECT_EQ(other->auth, AuthMethod::deviceKey);
    EXPECT_TRUE(state->keys().keys().empty());
    EXPECT_FALSE(secretsFile(dir).contains("ikey_" + key.id.toStdString()));
    auto reloaded = waitFor(AppState::load(fileStoreOptions(dir)));
    EXPECT_EQ(reloaded->hosts()[0]->auth, AuthMethod::password);
}

TEST_F(AppStateTest, JumpChainStopsAtCyclesAndFiveHosts) {
    std::vector<HostPtr> hosts;
    for (int i = 0; i < 8; ++i) hosts.push_back(makeHost("h"));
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
    ASSERT_EQ(chain.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(chain[i], hosts[i + 1]);
    EXPECT_EQ(state->jumpChain(*a), std::vector<HostPtr>{b});
    EXPECT_TRUE(state->jumpChain(*self).empty());
    EXPECT_TRUE(state->jumpChain(*dangling).empty());
    EXPECT_EQ(state->hostById(b->id), b);
    EXPECT_EQ(state->hostById(std::nullopt), nullptr);
}

TEST_F(AppStateTest, SnippetsAreSavedWhenAsked) {
    state->snippets().push_back({QStringLiteral("up"), QStringLiteral("uptime")});
    waitFor(state->saveSnippets());
    auto reloaded = waitFor(AppState::load(fileStoreOptions(dir)));
    EXPECT_EQ(reloaded->snippets().size(), 5u);
    EXPECT_EQ(reloaded->snippets().back().command, QStringLiteral("uptime"));
}

TEST(AppStateLoad, DamagedDataFilesDoNotStopStartUp) {
    TempDir dir;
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
    EXPECT_EQ(state->dataFilesSetAside(),
              (QStringList{"keys.json", "hosts.json", "snippets.json"}));
    for (const char* name :
         {"hosts.json.damaged-*", "snippets.json.damaged-*", "keys.json.damaged-*"})
        EXPECT_EQ(QDir(dir.path()).entryList({QString::fromUtf8(name)}).size(), 1) << name;
}

TEST(AppStateLoad, NoSecretsInTheLog) {
    TempDir dir;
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
        seed = *waitFor(state->secrets().read(QStringLiteral("device_key_seed")));
        keyText = *waitFor(state->secrets().read(QStringLiteral("ikey_") + key.id));
    }
    auto again = waitFor(AppState::load(fileStoreOptions(dir)));
    const QString log = Diag::instance().dump();
    EXPECT_FALSE(log.contains(password));
    EXPECT_FALSE(log.contains(seed));
    for (const QString& line : keyText.split(u'\n', Qt::SkipEmptyParts)) {
        if (!line.startsWith(QStringLiteral("-----"))) {
            EXPECT_FALSE(log.contains(line));
        }
    }
}

TEST(AppStateLoad, DamagedDeviceKeySeedStopsStartUp) {
    TempDir dir;
    writeFile(dir.file(QStringLiteral("secrets.json")), R"({"device_key_seed":"short"})");
    EXPECT_THROW(waitFor(AppState::load(fileStoreOptions(dir))), OstrelError);
}
