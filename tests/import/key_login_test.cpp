// Every key file that the readers accept is stored by the key store and logs in with the
// identity it gives back.

#include <gtest/gtest.h>

#include "core/import/key_files.h"
#include "core/keys/key_store.h"
#include "import/fixtures.h"
#include "ssh/ssh_test_support.h"
#include "support/memory_secret_store.h"

using namespace ostrel;
using namespace ostrel::test;

TEST_F(SshTest, EveryFixtureKeyIsStoredAndLogsIn) {
    MemorySecretStore secrets;
    TempDir dir;
    // Declared after secrets and dir, so the store is destroyed before both of them.
    KeyStore keys(dir.file(QStringLiteral("keys.json")), secrets);

    struct Stored {
        QString file;
        ImportedKey key;
    };
    std::vector<Stored> stored;
    SshdOptions options;
    for (const KeyFixture& fixture : usableKeyFixtures()) {
        // Names the fixture in failures raised further down in this pass of the loop.
        SCOPED_TRACE(fixture.file.toStdString());
        SshKey pair = parsePrivateKeyFile(
            keyFileText(importBytes(fixture.file)),
            fixture.encrypted() ? std::optional(kFixturePassphrase) : std::nullopt);
        const ImportedKey key = waitFor(keys.add(std::move(pair), fixture.file));
        EXPECT_EQ(key.fp, fixture.fingerprint);
        stored.push_back({fixture.file, key});
        options.authorizedKeys << key.pub;
    }
    // Keys that were converted from one another are stored once.
    EXPECT_LT(keys.keys().size(), stored.size());
    // A key that is added again must not leave a second secret behind.
    EXPECT_EQ(secrets.values.size(), keys.keys().size());

    // The server starts after the loop because its options must already list the public key of
    // each fixture.
    Sshd* sshd = startSshd(options);
    for (const Stored& s : stored) {
        SCOPED_TRACE(s.file.toStdString());
        SshKey identity = waitFor(keys.identity(s.key.id));
        // ASSERT ends the test here, since the lines below use the key behind the pointer.
        ASSERT_TRUE(identity);
        // Compared before release(), after which identity no longer holds the key.
        EXPECT_EQ(keyFingerprint(identity.get()), s.key.fp);
        ConnectOptions connect = optionsFor(*sshd);
        // release() gives up ownership, so the deleter passed along with the pointer becomes the
        // one place that frees the key.
        connect.identities =
            std::vector{SshIdentity(identity.release(), [](ssh_key k) { ssh_key_free(k); })};
        const Connected connected = waitFor(connectSsh(connect));
        const ExecResult result = waitFor(runCommand(connected.client, QStringLiteral("echo in")));
        EXPECT_EQ(result.out, QByteArray("in\n"));
        connected.client->close();
    }
}
