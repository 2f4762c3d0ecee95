#include <gtest/gtest.h>

#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSemaphore>
#include <QThreadPool>
#include <QTimer>

#include "core/async/background.h"
#include "core/diag/diag.h"
#include "core/import/key_files.h"
#include "core/import/key_parts.h"
#include "core/import/openssh_key.h"
#include "core/import/ppk.h"
#include "core/keys/key_errors.h"
#include "import/fixtures.h"
#include "l10n/app_localizations.h"
#include "ostrel_core/bcrypt_pbkdf.h"
#include "support/memory_secret_store.h"
#include "support/test_support.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {

QString fixtureText(const QString& name) {
    return keyFileText(importBytes(name));
}

// The user text of what parsing gives, or "ok " + the fingerprint.
QString outcome(const QString& text, const std::optional<QString>& passphrase) {
    try {
        const SshKey key = parsePrivateKeyFile(text, passphrase);
        return QStringLiteral("ok ") + keyFingerprint(key.get());
    } catch (...) {
        return keyImportErrorText(englishTexts(), std::current_exception());
    }
}

// Runs of the file's Base64 lines (the key material) that an error text must never show.
QStringList secretRuns(const QString& text) {
    QStringList runs;
    static const QRegularExpression kBase64Run(QStringLiteral("[A-Za-z0-9+/]{12,}"));
    for (const QString& line : text.split(u'\n')) {
        if (line.contains(u':') || line.startsWith(u'-')) continue;  // headers and armour
        for (auto it = kBase64Run.globalMatch(line); it.hasNext();) runs << it.next().captured(0);
    }
    return runs;
}

void expectNoSecretIn(const QString& message, const QString& fileText) {
    for (const QString& run : secretRuns(fileText))
        EXPECT_FALSE(message.contains(run.left(12))) << message.toStdString();
}

// The openssh-key-v1 container of a fixture, and the way back to a file text.
Bytes opensshContainer(const QString& name) {
    QString body = fixtureText(name);
    body.remove(QRegularExpression(QStringLiteral("-----[A-Z ]+-----|\\s")));
    return *base64Decode(body.toStdString());
}

QString opensshText(const Bytes& container) {
    return QStringLiteral("-----BEGIN OPENSSH PRIVATE KEY-----\n") +
           QString::fromStdString(base64Encode(container)) +
           QStringLiteral("\n-----END OPENSSH PRIVATE KEY-----\n");
}

// The fields of a container, to be changed and written again.
struct Container {
    std::string cipher, kdf;
    Bytes kdfOptions;
    std::uint32_t keys = 1;
    Bytes publicBlob, section, tail;

    static Container of(const Bytes& bytes) {
        WireReader reader(ByteView(bytes).subspan(15));
        Container c;
        c.cipher = reader.text();
        c.kdf = reader.text();
        const ByteView options = reader.string();
        c.kdfOptions.assign(options.begin(), options.end());
        c.keys = reader.u32();
        const ByteView pub = reader.string();
        c.publicBlob.assign(pub.begin(), pub.end());
        const ByteView section = reader.string();
        c.section.assign(section.begin(), section.end());
        const ByteView tail = reader.rest();
        c.tail.assign(tail.begin(), tail.end());
        return c;
    }
    Bytes bytes() const {
        const std::string_view magic("openssh-key-v1\0", 15);
        Bytes out(magic.begin(), magic.end());
        appendString(out, asBytes(cipher));
        appendString(out, asBytes(kdf));
        appendString(out, kdfOptions);
        appendU32(out, keys);
        appendString(out, publicBlob);
        appendString(out, section);
        out.insert(out.end(), tail.begin(), tail.end());
        return out;
    }
};

Bytes hex(const char* text) {
    const QByteArray bytes = QByteArray::fromHex(text);
    return Bytes(bytes.begin(), bytes.end());
}

}  // namespace

TEST(KeyFiles, EveryFixtureGivesTheFingerprintOfTheRealTools) {
    const auto fixtures = usableKeyFixtures();
    ASSERT_GE(fixtures.size(), 30u);
    for (const KeyFixture& fixture : fixtures) {
        SCOPED_TRACE(fixture.file.toStdString());
        const QString text = fixtureText(fixture.file);
        ASSERT_FALSE(text.isEmpty());
        EXPECT_EQ(isEncryptedKeyFile(text), fixture.encrypted());
        const SshKey key = parsePrivateKeyFile(
            text, fixture.encrypted() ? std::optional(kFixturePassphrase) : std::nullopt);
        ASSERT_TRUE(key);
        EXPECT_TRUE(ssh_key_is_private(key.get()));
        EXPECT_EQ(keyFingerprint(key.get()), fixture.fingerprint);
        if (fixture.type) {
            EXPECT_EQ(keyTypeOfBlob(publicKeyBlob(key.get())), *fixture.type);
        }
    }
}

TEST(KeyFiles, EncryptedFilesTellAMissingPassphraseFromAWrongOne) {
    int encrypted = 0;
    for (const KeyFixture& fixture : usableKeyFixtures()) {
        if (!fixture.encrypted()) continue;
        ++encrypted;
        SCOPED_TRACE(fixture.file.toStdString());
        const QString text = fixtureText(fixture.file);
        EXPECT_EQ(outcome(text, std::nullopt), QStringLiteral("Passphrase required"));
        EXPECT_EQ(outcome(text, QString()), QStringLiteral("Passphrase required"));
        EXPECT_EQ(outcome(text, QStringLiteral("wrong horse")), QStringLiteral("Wrong passphrase"));
        EXPECT_EQ(outcome(text, kFixturePassphrase + u' '), QStringLiteral("Wrong passphrase"));
    }
    // Among them the AEAD ciphers on which libssh 0.10 crashes, and every KDF of PuTTY.
    EXPECT_GE(encrypted, 18);
}

TEST(KeyFiles, UnencryptedFilesIgnoreAPassphrase) {
    for (const KeyFixture& fixture : usableKeyFixtures()) {
        if (fixture.encrypted()) continue;
        SCOPED_TRACE(fixture.file.toStdString());
        EXPECT_EQ(outcome(fixtureText(fixture.file), QStringLiteral("anything")),
                  QStringLiteral("ok ") + fixture.fingerprint);
    }
}

TEST(KeyFiles, TheSameKeyInEveryFormatHasOneFingerprint) {
    // make-fixtures.sh converted these with puttygen from the OpenSSH files.
    const QString crlf =
        outcome(fixtureText(QStringLiteral("ppk3-ed25519-crlf.ppk")), std::nullopt);
    EXPECT_EQ(crlf, outcome(fixtureText(QStringLiteral("ppk3-ed25519.ppk")), std::nullopt));
    EXPECT_EQ(outcome(fixtureText(QStringLiteral("ppk2-rsa.ppk")), std::nullopt),
              outcome(fixtureText(QStringLiteral("ossh-rsa")), std::nullopt));
    EXPECT_EQ(
        outcome(fixtureText(QStringLiteral("ppk3-ed25519-enc-argon2d.ppk")), kFixturePassphrase),
        outcome(fixtureText(QStringLiteral("ossh-ed25519-enc")), kFixturePassphrase));
}

TEST(KeyFiles, KeyTypesWeCannotUseAreRefusedByName) {
    const struct {
        const char* file;
        const char* text;
    } cases[] = {
        {"ppk3-dsa.ppk", "Unsupported key file: key type ssh-dss"},
        {"ossh-dsa", "Unsupported key file: key type ssh-dss"},
        {"pem-dsa", "Unsupported key file: key type ssh-dss"},
        {"ppk3-ed448.ppk", "Unsupported key file: key type ssh-ed448"},
        {"pkcs8-ed448", "Unsupported key file: key type ssh-ed448"},
        {"ossh-ed25519.pub", "Unsupported key file: public key only"},
        {"putty-utf8.reg", "Unsupported key file: no key in file"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outcome(fixtureText(QString::fromLatin1(c.file)), std::nullopt),
                  QString::fromUtf8(c.text))
            << c.file;
    EXPECT_EQ(keyImportErrorText(polishTexts(), std::make_exception_ptr(KeyFormatError(
                                                    QStringLiteral("key type ssh-dss")))),
              polishTexts().keyUnsupported(QStringLiteral("key type ssh-dss")));
}

TEST(KeyFiles, DamagedPuttyFilesSayWhatIsWrong) {
    const QString v3 = fixtureText(QStringLiteral("ppk3-ed25519.ppk"));
    const QString v3enc = fixtureText(QStringLiteral("ppk3-ed25519-enc-id.ppk"));
    const QString v2enc = fixtureText(QStringLiteral("ppk2-ed25519-enc.ppk"));
    auto replaced = [](QString text, const QString& from, const QString& to) {
        EXPECT_TRUE(text.contains(from)) << from.toStdString();
        return text.replace(from, to);
    };
    const QStringList v3lines = v3.split(u'\n');
    QString flipped = v3;
    {
        // One Base64 character of the private line changed.
        const QString privateLine =
            v3lines[v3lines.indexOf(QRegularExpression(QStringLiteral("^Private-Lines.*"))) + 1];
        QString changed = privateLine;
        changed[3] = changed[3] == u'A' ? u'B' : u'A';
        flipped.replace(privateLine, changed);
    }
    const struct {
        QString text;
        std::optional<QString> passphrase;
        QString expected;
    } cases[] = {
        {replaced(v3, QStringLiteral("File-3"), QStringLiteral("File-1")),
         {},
         QStringLiteral("Unsupported key file: PPK version 1 (only 2 and 3)")},
        {replaced(v3, QStringLiteral("File-3"), QStringLiteral("File-4")),
         {},
         QStringLiteral("Unsupported key file: PPK version 4 (only 2 and 3)")},
        {replaced(v3, QStringLiteral("File-3: "), QStringLiteral("File-3 ")),
         {},
         QStringLiteral("Unsupported key file: not a PuTTY key")},
        {replaced(v3enc, QStringLiteral("aes256-cbc"), QStringLiteral("aes128-cbc")),
         kFixturePassphrase, QStringLiteral("Unsupported key file: encryption aes128-cbc")},
        // The key derivation is checked before anybody is asked for a passphrase.
        {replaced(v3enc, QStringLiteral("Argon2id"), QStringLiteral("scrypt")),
         {},
         QStringLiteral("Unsupported key file: key derivation scrypt")},
        {replaced(v3enc, QStringLiteral("Argon2id"), QString(60, u'k')),
         {},
         QStringLiteral("Unsupported key file: key derivation ") + QString(39, u'k') + u'…'},
        {replaced(v3enc, QStringLiteral("Memory: 8192"), QStringLiteral("Memory: 1048577")),
         {},
         QStringLiteral("Unsupported key file: Argon2 memory 1048577 KiB")},
        {replaced(v3enc, QStringLiteral("Memory: 8192"), QStringLiteral("Memory: lots")),
         {},
         QStringLiteral("Unsupported key file: Argon2 memory lots KiB")},
        {replaced(v3enc, QStringLiteral("Memory: 8192"),
                  QStringLiteral("Memory: 99999999999999999999999")),
         {},
         QStringLiteral("Unsupported key file: Argon2 memory 99999999999999999999999 KiB")},
        {replaced(v3enc, QStringLiteral("Passes: 2"), QStringLiteral("Passes: 65")),
         {},
         QStringLiteral("Unsupported key file: Argon2 passes 65")},
        {replaced(v3enc, QStringLiteral("Passes: 2"), QStringLiteral("Passes: -1")),
         {},
         QStringLiteral("Unsupported key file: Argon2 passes -1")},
        {replaced(v3enc, QStringLiteral("Parallelism: 1"), QStringLiteral("Parallelism: 0")),
         {},
         QStringLiteral("Unsupported key file: Argon2 parallelism 0")},
        {replaced(v3enc, QStringLiteral("Parallelism: 1"), QStringLiteral("Parallelism: 65")),
         {},
         QStringLiteral("Unsupported key file: Argon2 parallelism 65")},
        {replaced(v3enc, QStringLiteral("Salt: 47"), QStringLiteral("Salt: x7")),
         {},
         QStringLiteral("Unsupported key file: Argon2 salt")},
        {replaced(v3, QStringLiteral("Private-MAC"), QStringLiteral("Private-Mac")),
         {},
         QStringLiteral("Unsupported key file: incomplete file")},
        {replaced(v3, QStringLiteral("Public-Lines: 2"), QStringLiteral("Public-Lines: 99")),
         {},
         QStringLiteral("Unsupported key file: damaged file")},
        {replaced(v3, QStringLiteral("Public-Lines: 2"), QStringLiteral("Public-Lines: two")),
         {},
         QStringLiteral("Unsupported key file: damaged file")},
        {replaced(v3, QStringLiteral("Comment: ppk-ed\n"),
                  QStringLiteral("Comment: ppk-ed\nstray line\n")),
         {},
         QStringLiteral("Unsupported key file: line 4")},
        {flipped, {}, QStringLiteral("Unsupported key file: MAC check failed (damaged file)")},
        {replaced(v3, QStringLiteral("Comment: ppk-ed"), QStringLiteral("Comment: other")),
         {},
         QStringLiteral("Unsupported key file: MAC check failed (damaged file)")},
        {replaced(v3, QStringLiteral("ssh-ed25519\n"), QStringLiteral("ecdsa-sha2-nistp256\n")),
         {},
         QStringLiteral("Unsupported key file: MAC check failed (damaged file)")},
        {replaced(v2enc, QStringLiteral("Private-Lines: 1\n"),
                  QStringLiteral("Private-Lines: 1\nAAAA")),
         kFixturePassphrase, QStringLiteral("Unsupported key file: encrypted data length")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        const QString result = outcome(c.text, c.passphrase);
        EXPECT_EQ(result, c.expected);
        expectNoSecretIn(result, c.text);
    }
}

TEST(KeyFiles, PuttyFilesWithWindowsLineEndsAndPaddingParse) {
    QString text = fixtureText(QStringLiteral("ppk2-ed25519.ppk"));
    text.replace(u'\n', QStringLiteral("   \r\n"));
    text = QStringLiteral("\n\n  ") + text;
    EXPECT_EQ(outcome(text, std::nullopt),
              outcome(fixtureText(QStringLiteral("ppk2-ed25519.ppk")), std::nullopt));
    EXPECT_TRUE(outcome(text, std::nullopt).startsWith(QStringLiteral("ok SHA256:")));
}

TEST(KeyFiles, DamagedOpensshFilesSayWhatIsWrong) {
    const Bytes plain = opensshContainer(QStringLiteral("ossh-ed25519"));
    const Bytes encrypted = opensshContainer(QStringLiteral("ossh-ed25519-enc"));
    const Bytes gcm = opensshContainer(QStringLiteral("ossh-ed25519-enc-gcm"));
    const Bytes rsa = opensshContainer(QStringLiteral("ossh-rsa"));
    auto changed = [](const Bytes& bytes, auto change) {
        Container c = Container::of(bytes);
        change(c);
        return opensshText(c.bytes());
    };
    Bytes truncated(plain.begin(), plain.begin() + 60);
    const struct {
        QString text;
        std::optional<QString> passphrase;
        QString expected;
    } cases[] = {
        {changed(encrypted, [](Container& c) { c.cipher = "aes256-xts"; }), kFixturePassphrase,
         QStringLiteral("Unsupported key file: cipher aes256-xts")},
        {changed(encrypted, [](Container& c) { c.kdf = "scrypt"; }), kFixturePassphrase,
         QStringLiteral("Unsupported key file: key derivation scrypt")},
        {changed(encrypted,
                 [](Container& c) {
                     WireReader options(c.kdfOptions);
                     const ByteView salt = options.string();
                     c.kdfOptions.clear();
                     appendString(c.kdfOptions, salt);
                     appendU32(c.kdfOptions, 1000000);
                 }),
         {},
         QStringLiteral("Unsupported key file: bcrypt rounds 1000000")},
        {changed(plain, [](Container& c) { c.keys = 2; }),
         {},
         QStringLiteral("Unsupported key file: 2 keys in one file")},
        {changed(plain, [](Container& c) { c.section[0] ^= 1; }),
         {},
         QStringLiteral("Unsupported key file: damaged file")},
        {changed(plain, [](Container& c) { c.section.back() ^= 0x40; }),
         {},
         QStringLiteral("Unsupported key file: damaged file")},
        {changed(plain, [](Container& c) { c.tail.push_back(0); }),
         {},
         QStringLiteral("Unsupported key file: damaged file")},
        {changed(plain, [&](Container& c) { c.publicBlob = Container::of(rsa).publicBlob; }),
         {},
         QStringLiteral("Unsupported key file: public key does not match")},
        // The public key inside the private section must follow from the seed.
        {changed(plain, [](Container& c) { c.section[8 + 4 + 11 + 4 + 5] ^= 1; }),
         {},
         QStringLiteral("Unsupported key file: public key does not match")},
        {changed(gcm, [](Container& c) { c.tail.back() ^= 1; }), kFixturePassphrase,
         QStringLiteral("Wrong passphrase")},
        {changed(gcm, [](Container& c) { c.tail.pop_back(); }), kFixturePassphrase,
         QStringLiteral("Unsupported key file: truncated")},
        {opensshText(truncated), {}, QStringLiteral("Unsupported key file: truncated")},
        {QStringLiteral(
             "-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA*\n-----END OPENSSH PRIVATE KEY-----"),
         {},
         QStringLiteral("Unsupported key file: damaged file")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        const QString result = outcome(c.text, c.passphrase);
        EXPECT_EQ(result, c.expected);
        expectNoSecretIn(result, c.text);
    }
}

TEST(KeyFiles, RsaKeysGetAllTheirParametersBack) {
    // libssh reads RSA keys from OpenSSH files without their CRT parameters and then cannot
    // write them; ours it can.
    for (const char* file : {"ossh-rsa", "ppk2-rsa.ppk"}) {
        const SshKey key =
            parsePrivateKeyFile(fixtureText(QString::fromLatin1(file)), std::nullopt);
        const std::string exported = exportPrivateKeyText(key.get());
        EXPECT_NE(exported.find("BEGIN PRIVATE KEY"), std::string::npos) << file;
    }
    // Inconsistent numbers are refused rather than stored.
    Container c = Container::of(opensshContainer(QStringLiteral("ossh-rsa")));
    WireReader reader(c.section);
    reader.u32();
    reader.u32();
    reader.string();  // type
    const std::size_t nAt = c.section.size() - reader.remaining();
    c.section[nAt + 4 + 20] ^= 0x10;  // a bit of n
    EXPECT_EQ(outcome(opensshText(c.bytes()), std::nullopt),
              QStringLiteral("Unsupported key file: inconsistent RSA key"));
}

TEST(BcryptPbkdf, OpenBsdVectors) {
    const struct {
        std::string passphrase;
        std::string salt;
        const char* expected;
    } cases[] = {
        {"password", "salt", "5bbf0cc293587f1c3635555c27796598d47e579071bf427e9d8fbe842aba34d9"},
        {"password", std::string(1, '\0'), "c12b566235eee04c212598970a579a67"},
        {std::string(1, '\0'), "salt", "6051be18c2f4f82cbf0efee5471b4bb9"},
        {std::string("password\0", 9), std::string("salt\0", 5),
         "7410e44cf4fa07bfaac8a928b1727fac001375e7bf7384370f48efd121743050"},
    };
    for (const auto& c : cases) {
        const Bytes expected = hex(c.expected);
        Bytes out(expected.size());
        bcryptPbkdf(asBytes(c.passphrase), asBytes(c.salt), 4, out);
        EXPECT_EQ(hexEncode(out), std::string(c.expected));
    }
    Bytes out(16);
    EXPECT_THROW(bcryptPbkdf(asBytes("x"), asBytes("salt"), 0, out), std::invalid_argument);
    EXPECT_THROW(bcryptPbkdf({}, asBytes("salt"), 4, out), std::invalid_argument);
}

TEST(KeyFiles, FileSizeAndKindAreCheckedBeforeReading) {
    TempDir dir;
    const QString big = dir.file(QStringLiteral("big"));
    writeFile(big, std::string(kMaxKeyFileSize + 1, 'A'));
    const QString link = dir.file(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(importData(QStringLiteral("ossh-ed25519")), link));
    const QString fifo = dir.file(QStringLiteral("fifo"));
    ASSERT_EQ(mkfifo(fifo.toUtf8().constData(), 0600), 0);
    auto readOutcome = [](const QString& path) {
        try {
            return QString::number(readKeyFileBytes(path).size());
        } catch (...) {
            return keyImportErrorText(englishTexts(), std::current_exception());
        }
    };
    EXPECT_EQ(readOutcome(big), QStringLiteral("Unsupported key file: larger than 1 MiB"));
    EXPECT_EQ(readOutcome(fifo), QStringLiteral("Unsupported key file: not a regular file"));
    EXPECT_EQ(readOutcome(dir.path()), QStringLiteral("Unsupported key file: not a regular file"));
    EXPECT_EQ(readOutcome(QStringLiteral("/dev/zero")),
              QStringLiteral("Unsupported key file: not a regular file"));
    EXPECT_EQ(readOutcome(dir.file(QStringLiteral("missing"))),
              QStringLiteral("could not read missing: no such file"));
    EXPECT_EQ(readOutcome(link),
              QString::number(importBytes(QStringLiteral("ossh-ed25519")).size()));
}

TEST(KeyFiles, NamesComeFromTheLastPathComponent) {
    EXPECT_EQ(keyNameForPath(QStringLiteral("/home/u/keys/work.ppk")), QStringLiteral("work"));
    EXPECT_EQ(keyNameForPath(QStringLiteral("C:\\Users\\me\\work.ppk")), QStringLiteral("work"));
    EXPECT_EQ(keyNameForPath(QStringLiteral("/home/u/.ssh/id_ed25519")),
              QStringLiteral("id_ed25519"));
    EXPECT_EQ(keyNameForPath(QStringLiteral("id.ppk.bak")), QStringLiteral("id.ppk.bak"));
}

TEST(KeyFiles, ErrorsOfOtherLibrariesGiveOnlyTheirTypeName) {
    EXPECT_EQ(
        keyImportErrorText(englishTexts(), std::make_exception_ptr(std::runtime_error(
                                               "-----BEGIN OPENSSH PRIVATE KEY----- b3Blbn"))),
        QStringLiteral("std::runtime_error"));
    EXPECT_EQ(keyImportErrorText(englishTexts(), std::make_exception_ptr(KeyWrongPassphrase())),
              QStringLiteral("Wrong passphrase"));
    EXPECT_EQ(keyImportErrorText(polishTexts(), std::make_exception_ptr(KeyPassphraseRequired())),
              polishTexts().keyPassphraseRequired());
}

// readKeyFile and importKeyFromPath, with a scripted passphrase dialog.
class KeyImport : public ::testing::Test {
protected:
    // Answers in order; nullopt cancels. Records the wrong-before flags it was asked with.
    PassphrasePrompt script(std::vector<std::optional<QString>> answers) {
        auto state = std::make_shared<std::vector<std::optional<QString>>>(std::move(answers));
        asked.clear();
        return [this, state](bool wrongBefore) {
            asked.push_back(wrongBefore);
            std::optional<QString> answer;
            if (!state->empty()) {
                answer = state->front();
                state->erase(state->begin());
            }
            return readyTask(std::move(answer));
        };
    }

    std::vector<bool> asked;
    MemorySecretStore secrets;
    TempDir dir;
    KeyStore keys{dir.file(QStringLiteral("keys.json")), secrets};
};

TEST_F(KeyImport, AsksAgainAfterEachWrongPassphraseUntilCancelled) {
    const QString text = fixtureText(QStringLiteral("ppk3-ed25519-enc-argon2i.ppk"));
    SshKey cancelled = waitFor(readKeyFile(text, script({QStringLiteral("a"), QStringLiteral("b"),
                                                         QStringLiteral("c"), std::nullopt})));
    EXPECT_FALSE(cancelled);
    EXPECT_EQ(asked, (std::vector<bool>{false, true, true, true}));

    SshKey key =
        waitFor(readKeyFile(text, script({QStringLiteral("a"), QString(), kFixturePassphrase})));
    ASSERT_TRUE(key);
    EXPECT_EQ(asked, (std::vector<bool>{false, true, true}));
    EXPECT_EQ(keyFingerprint(key.get()),
              QStringLiteral("SHA256:IRwuMkDSyUTESNk6dQeDfpdkR+JqPTnTU+enC9twYxA"));
}

TEST_F(KeyImport, UnencryptedFilesAndUnusableFilesAreNeverAskedFor) {
    SshKey key = waitFor(readKeyFile(fixtureText(QStringLiteral("ossh-rsa")), script({})));
    EXPECT_TRUE(key);
    QString text = fixtureText(QStringLiteral("ppk3-p521-enc.ppk"));
    text.replace(QStringLiteral("Argon2-Memory: 1024"), QStringLiteral("Argon2-Memory: 4194304"));
    EXPECT_THROW(waitFor(readKeyFile(text, script({kFixturePassphrase}))), KeyFormatError);
    EXPECT_TRUE(asked.empty());
}

TEST_F(KeyImport, KeyDerivationRunsOffTheUiThread) {
    // Every pool thread waits until the UI loop opens the gate, so work on the pool can only
    // run once the loop has gone on. The passphrase is wrong: the second question comes after
    // the derivation, and so after the gate opened, if the derivation ran on the pool; run on
    // this thread it would have come first.
    QThreadPool& pool = ioPool();
    const int threads = pool.maxThreadCount();
    QSemaphore gate;
    QSemaphore waiting;
    for (int i = 0; i < threads; ++i)
        pool.start([&] {
            waiting.release();
            gate.acquire();
        });
    ASSERT_TRUE(waiting.tryAcquire(threads, 10000));
    bool opened = false;
    std::vector<bool> openWhenAsked;
    PassphrasePrompt answers = script({QStringLiteral("wrong"), std::nullopt});
    PassphrasePrompt ask = [&, answers](bool wrongBefore) {
        openWhenAsked.push_back(opened);
        return answers(wrongBefore);
    };
    Task<SshKey> reading = readKeyFile(fixtureText(QStringLiteral("ppk3-ed25519-enc-id.ppk")), ask);
    QTimer::singleShot(0, [&] {
        opened = true;
        gate.release(threads);
    });
    EXPECT_FALSE(waitFor(reading));
    EXPECT_EQ(asked, (std::vector<bool>{false, true}));
    ASSERT_EQ(openWhenAsked.size(), 2u);
    EXPECT_TRUE(openWhenAsked[1]);
}

TEST_F(KeyImport, ImportsUnderTheFileNameAndOnlyOnce) {
    const QString copy = dir.file(QStringLiteral("work.ppk"));
    ASSERT_TRUE(QFile::copy(importData(QStringLiteral("ppk3-ed25519-enc-id.ppk")), copy));
    const KeyImportResult first =
        waitFor(importKeyFromPath(&keys, copy, script({kFixturePassphrase})));
    ASSERT_TRUE(first.key) << first.error.toStdString();
    EXPECT_EQ(first.key->name, QStringLiteral("work"));
    EXPECT_EQ(first.key->type, QStringLiteral("ssh-ed25519"));
    EXPECT_EQ(first.key->fp, QStringLiteral("SHA256:IRwuMkDSyUTESNk6dQeDfpdkR+JqPTnTU+enC9twYxA"));

    // The same key from an OpenSSH file with another cipher: the first record, one secret.
    const KeyImportResult second = waitFor(importKeyFromPath(
        &keys, importData(QStringLiteral("ossh-ed25519-enc")), script({kFixturePassphrase})));
    ASSERT_TRUE(second.key);
    EXPECT_EQ(*second.key, *first.key);
    EXPECT_EQ(keys.keys().size(), 1u);
    EXPECT_EQ(secrets.values.size(), 1u);

    const KeyImportResult plain =
        waitFor(importKeyFromPath(&keys, importData(QStringLiteral("ossh-nocomment")), script({})));
    ASSERT_TRUE(plain.key);
    EXPECT_EQ(plain.key->name, QStringLiteral("ossh-nocomment"));
}

TEST_F(KeyImport, FailuresAreLoggedAndGivenBackWithoutTheFile) {
    Diag::instance().resetForTesting();
    const QString damaged = dir.file(QStringLiteral("id_damaged"));
    QString text = fixtureText(QStringLiteral("ppk3-ed25519.ppk"));
    text.replace(QStringLiteral("Private-MAC: "), QStringLiteral("Private-MAC: 00"));
    writeFile(damaged, text.toStdString());

    const KeyImportResult failed = waitFor(importKeyFromPath(&keys, damaged, script({})));
    EXPECT_FALSE(failed.key);
    EXPECT_EQ(failed.error,
              QStringLiteral("Unsupported key file: MAC check failed (damaged file)"));
    EXPECT_TRUE(logText().contains(QStringLiteral(
        "key import failed: Unsupported key file: MAC check failed (damaged file)")));
    expectNoSecretIn(logText(), text);

    const KeyImportResult cancelled = waitFor(importKeyFromPath(
        &keys, importData(QStringLiteral("ossh-rsa-enc")), script({std::nullopt})));
    EXPECT_FALSE(cancelled.key);
    EXPECT_TRUE(cancelled.error.isEmpty());

    const KeyImportResult missing =
        waitFor(importKeyFromPath(&keys, dir.file(QStringLiteral("gone")), script({})));
    EXPECT_EQ(missing.error, QStringLiteral("could not read gone: no such file"));
    EXPECT_TRUE(keys.keys().empty());
    EXPECT_TRUE(secrets.values.empty());
}
