/*
 * Tests the Ed25519 device key and the store of imported keys, with ssh-keygen as an independent
 * judge of formats and fingerprints. Helpers run that program in a temporary folder and cut the
 * wanted fields from its output or files. The store splits a key in two: public facts go to
 * keys.json and the private part to the secret store, and the two are joined again by record id at
 * login. The tests therefore look at both files as well as at the returned values.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "core/keys/ed25519_key.h"
#include "core/keys/key_store.h"
#include "core/secrets/secret_store.h"
#include "l10n/app_localizations.h"
#include "support/run_process.h"
#include "support/test_support.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {

// The hex must not decode to more bytes than a seed holds, since the copy runs over the whole
// input. A shorter one would leave zeros at the end.
Ed25519Key::Seed seedFromHex(const char* hex) {
    const QByteArray bytes = QByteArray::fromHex(hex);
    Ed25519Key::Seed seed{};
    std::copy(bytes.begin(), bytes.end(), seed.begin());
    return seed;
}

// What `ssh-keygen -l` prints as the fingerprint of a public key line.
QString sshKeygenFingerprint(const TempDir& dir, const QString& publicLine) {
    // ssh-keygen reads from a file, so the line is put in probe.pub, which each call overwrites.
    const QString path = dir.file(QStringLiteral("probe.pub"));
    writeFile(path, publicLine.toStdString() + "\n");
    const ProcessResult result =
        runProcess(QStringLiteral("ssh-keygen"), {"-l", "-E", "sha256", "-f", path});
    // The output reads "bits fingerprint comment (type)"; field 1, counted from zero, is the
    // fingerprint.
    return result.out.section(u' ', 1, 1);
}

// Makes a key file with ssh-keygen and returns its private text.
std::string makeKeyFile(const TempDir& dir, const QString& name, const QStringList& options) {
    const QString path = dir.file(name);
    // An empty -N means no passphrase, so ssh-keygen does not stop to ask for one. It also writes
    // name.pub beside the private file, which publicLine reads.
    QStringList arguments{"-q", "-N", "", "-C", "test", "-f", path};
    arguments << options;
    const ProcessResult result = runProcess(QStringLiteral("ssh-keygen"), arguments);
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    return readFile(path);
}

// Keeps the type and the base64 blob and drops the comment, which is no part of the key.
QString publicLine(const TempDir& dir, const QString& name) {
    return QString::fromStdString(readFile(dir.file(name + QStringLiteral(".pub"))))
        .section(u' ', 0, 1);
}

}  // namespace

TEST(Ed25519Key, KnownAnswerFromRfc8032) {
    const Ed25519Key key = Ed25519Key::fromSeed(
        seedFromHex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"));
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(key.publicKey().data()), 32).toHex(),
              QByteArray("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"));
    EXPECT_EQ(key.storage(), KeyStorage::software);
}

TEST(Ed25519Key, AuthorizedKeyLineHasTheWireBlob) {
    // The keys are random, so several are tried to show that the layout does not hang on their
    // bytes.
    for (int i = 0; i < 20; ++i) {
        const Ed25519Key key = Ed25519Key::generate();
        const QStringList fields =
            key.authorizedKey(QStringLiteral("ostrel-ssh-linux")).split(u' ');
        ASSERT_EQ(fields.size(), 3);
        EXPECT_EQ(fields[0], QStringLiteral("ssh-ed25519"));
        // The blob is two length-prefixed strings: 4 + 11 for "ssh-ed25519" and 4 + 32 for the key
        // make 51 bytes. Base64 turns 3 bytes into 4 characters, so 51 / 3 * 4 = 68.
        EXPECT_EQ(fields[1].size(), 68);  // 51 bytes: no padding
        // The first 19 bytes (152 bits) are alike for all Ed25519 keys, which fixes the first 25
        // characters (150 bits).
        EXPECT_TRUE(fields[1].startsWith(QStringLiteral("AAAAC3NzaC1lZDI1NTE5AAAAI")));
        EXPECT_EQ(fields[2], QStringLiteral("ostrel-ssh-linux"));
        EXPECT_EQ(key.blob().size(), 51u);
    }
    // Called without a name, authorizedKey fills in a default comment.
    EXPECT_EQ(Ed25519Key::generate().authorizedKey().section(u' ', 2),
              QStringLiteral("ostrel-ssh"));
}

TEST(Ed25519Key, IdentityIsTheSameKeyForOpenSsh) {
    TempDir dir;
    const Ed25519Key key = Ed25519Key::generate();
    SshKey identity = key.identity();
    ASSERT_TRUE(identity);
    EXPECT_EQ(ssh_key_type(identity.get()), SSH_KEYTYPE_ED25519);
    EXPECT_TRUE(ssh_key_is_private(identity.get()));

    // ssh-keygen derives the same public key from the private key libssh holds.
    const QString file = dir.file(QStringLiteral("id"));
    ASSERT_EQ(ssh_pki_export_privkey_file(identity.get(), nullptr, nullptr, nullptr,
                                          file.toUtf8().constData()),
              SSH_OK);
    // ssh-keygen refuses a private key that others may read, so the mode is narrowed before it
    // runs.
    QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
    const ProcessResult derived = runProcess(QStringLiteral("ssh-keygen"), {"-y", "-f", file});
    // Compares type and blob only, since the comment fields may differ.
    EXPECT_EQ(derived.out.trimmed().section(u' ', 0, 1), key.authorizedKey().section(u' ', 0, 1));
    EXPECT_EQ(fingerprintOfBlob(key.blob()), sshKeygenFingerprint(dir, key.authorizedKey()));
}

TEST(KeyStorageText, EveryMemberHasText) {
    EXPECT_EQ(keyStorageText(englishTexts(), KeyStorage::software),
              QStringLiteral("encrypted system storage (no secure hardware on this device)"));
    EXPECT_EQ(keyStorageText(englishTexts(), KeyStorage::tpm),
              QStringLiteral("TPM security chip, cannot be exported"));
}

// Member order matters: dir comes first because both paths are built from it, and secrets must
// exist before store is constructed with it.
class KeyStoreTest : public ::testing::Test {
protected:
    TempDir dir;
    FileSecretStore secrets{dir.file(QStringLiteral("secrets.json"))};
    KeyStore store{dir.file(QStringLiteral("keys.json")), secrets};

    // Counts the entries in the file itself, not through the store, so it also catches a secret
    // left behind. The file has to exist and parse, so call it after a first write.
    int storedSecrets() const {
        return static_cast<int>(
            Json::parse(readFile(dir.file(QStringLiteral("secrets.json")))).size());
    }
};

TEST_F(KeyStoreTest, AddsKeysOfEveryTypeAndGivesThemBackForLogin) {
    struct Case {
        QString file;
        QStringList options;
        QString type;
    };
    // The RSA key is made with -m PEM, so the import meets that older layout as well as the
    // OpenSSH one.
    const Case cases[] = {
        {QStringLiteral("ed"), {"-t", "ed25519"}, QStringLiteral("ssh-ed25519")},
        {QStringLiteral("ec"), {"-t", "ecdsa", "-b", "256"}, QStringLiteral("ecdsa-sha2-nistp256")},
        {QStringLiteral("rsa"),
         {"-t", "rsa", "-b", "2048", "-m", "PEM"},
         QStringLiteral("ssh-rsa")},
    };
    for (const Case& c : cases) {
        SshKey pair = importPrivateKeyText(makeKeyFile(dir, c.file, c.options));
        ASSERT_TRUE(pair) << c.file.toStdString();
        // add takes the pair by move, so a duplicate is kept to compare with what the store gives
        // back.
        SshKey copy(ssh_key_dup(pair.get()));
        const ImportedKey record =
            waitFor(store.add(std::move(pair), c.file + QStringLiteral(" key")));
        EXPECT_EQ(record.type, c.type);
        EXPECT_EQ(record.pub, publicLine(dir, c.file));
        EXPECT_EQ(record.fp, sshKeygenFingerprint(dir, record.pub));
        EXPECT_EQ(record.name, c.file + QStringLiteral(" key"));

        // Only the id from the record is needed to get the private key back.
        SshKey back = waitFor(store.identity(record.id));
        ASSERT_TRUE(back);
        EXPECT_EQ(ssh_key_cmp(back.get(), copy.get(), SSH_KEY_CMP_PRIVATE), 0);
    }
    EXPECT_EQ(store.keys().size(), 3u);
    EXPECT_EQ(storedSecrets(), 3);

    // keys.json holds the public facts only, and loads back the same.
    KeyStore again(store.path(), secrets);
    EXPECT_FALSE(again.load().setAsideAs);
    // Equal lists show that the records survive the trip through the file, order included.
    EXPECT_EQ(again.keys(), store.keys());
}

TEST_F(KeyStoreTest, TheSameKeyTwiceGivesTheFirstRecord) {
    const std::string text = makeKeyFile(dir, QStringLiteral("ed"), {"-t", "ed25519"});
    const ImportedKey first =
        waitFor(store.add(importPrivateKeyText(text), QStringLiteral("first")));
    // The match is made on the key, not on the name: the answer still carries "first", and no
    // second secret is stored.
    const ImportedKey second =
        waitFor(store.add(importPrivateKeyText(text), QStringLiteral("second")));
    EXPECT_EQ(second, first);
    EXPECT_EQ(store.keys().size(), 1u);
    EXPECT_EQ(storedSecrets(), 1);
}

TEST_F(KeyStoreTest, RemoveDeletesTheSecretEvenWhenTheFileCannotBeWritten) {
    const ImportedKey key = waitFor(
        store.add(importPrivateKeyText(makeKeyFile(dir, QStringLiteral("ed"), {"-t", "ed25519"})),
                  QStringLiteral("k")));
    ASSERT_EQ(storedSecrets(), 1);
    // keys.json replaced by a folder: the rename over it fails.
    QFile::remove(store.path());
    // mkpath cannot make a folder where a file stands, which is why keys.json is removed first.
    // The inner folder also keeps it from being empty.
    QDir().mkpath(store.path() + QStringLiteral("/blocker"));

    EXPECT_THROW(waitFor(store.remove(key)), FileError);
    // The file error is reported, yet it must not stop the rest: the private part is gone and the
    // record has left memory.
    EXPECT_EQ(storedSecrets(), 0);
    EXPECT_TRUE(store.keys().empty());
    EXPECT_FALSE(waitFor(store.identity(key.id)));
}

TEST_F(KeyStoreTest, UnknownIdsGiveNothing) {
    // An id that no key has and no id at all both give an empty result, not an exception.
    EXPECT_FALSE(store.byId(QStringLiteral("0000000000000000")));
    EXPECT_FALSE(store.byId(std::nullopt));
    EXPECT_FALSE(waitFor(store.identity(QStringLiteral("0000000000000000"))));
}

TEST_F(KeyStoreTest, DamagedKeyFileIsSetAside) {
    // Sound JSON, but the record has an id and nothing else, so reading it fails and the file
    // counts as damaged.
    writeFile(store.path(), R"([{"id":"x"}])");
    const auto setAside = store.load();
    EXPECT_TRUE(setAside.setAsideAs);
    EXPECT_TRUE(store.keys().empty());
}

TEST_F(KeyStoreTest, KeyFileWithAHugeObjectIsSetAside) {
    // A record that is whole but for 100,000 keys too many.
    std::string wide = R"([{"id":"x","name":"n","type":"ssh-ed25519","pub":"p","fp":"f")";
    // Adds k0 to k99999 to a record that would otherwise load, so the number of names alone makes
    // it fail.
    for (int i = 0; i < 100000; ++i) wide += ",\"k" + std::to_string(i) + "\":0";
    writeFile(store.path(), wide + "}]");
    EXPECT_TRUE(store.load());
    EXPECT_TRUE(store.keys().empty());
}
