// The manifest's rules: signatures, fields, artifacts, versions and install kinds.

#include <QProcessEnvironment>

#include "core/updates/update_manifest.h"
#include "ostrel_core/bytes.h"
#include "updates/https_fixture.h"

namespace ostrel::test {
namespace {

// Runs fn and hands back the error and detail of the UpdateException it throws. If nothing is
// thrown it records a failure and returns network, which no caller here expects, so the caller's
// own comparison fails too. An exception of another type passes through to GoogleTest.
UpdateError errorOf(const std::function<void()>& fn, QString* detail) {
    try {
        fn();
    } catch (const UpdateException& e) {
        *detail = e.detail();
        return e.error();
    }
    ADD_FAILURE() << "no UpdateException";
    return UpdateError::network;
}

// GoogleTest builds the fixture anew for each test, so each one gets fresh keys. The folder comes
// before the keys because members are initialised in order and the keys are written into it.
class Manifest : public ::testing::Test {
protected:
    TempDir dir;
    ReleaseKey first = ReleaseKey::make(dir, QStringLiteral("first"));
    ReleaseKey second = ReleaseKey::make(dir, QStringLiteral("second"));
};

TEST_F(Manifest, SignatureRules) {
    const QByteArray body = R"({"product":"ostrel-ssh-desktop","version":"2.1","build":57,"artifacts":{}})";
    const QByteArray sig = signWithTool(second, body, dir);
    ASSERT_TRUE(sig.endsWith('\n'));
    // The first entry cannot be decoded and the next is the wrong key, so the check must pass over
    // both to reach the one that signed.
    const TrustedKeys both = {QStringLiteral("not base64!"), first.publicBase64, second.publicBase64};

    // Under the second key of the list; the trailing newline of the file is fine.
    EXPECT_EQ(verifyUpdateManifest(body, QString::fromLatin1(sig), both).label(),
              QStringLiteral("2.1 (57)"));

    const std::optional<Bytes> raw = base64Decode(sig.trimmed().toStdString());
    ASSERT_TRUE(raw);
    // An Ed25519 signature has 64 bytes, so dropping one makes the length wrong while the text is
    // still valid base64.
    const Bytes short63(raw->begin(), raw->end() - 1);
    Bytes flipped = *raw;
    // Changing one bit keeps the length at 64, so this case gets past the format check and fails
    // on the signature itself.
    flipped[10] ^= 1;
    // A signature that cannot be decoded to the right length reports "malformed". One that is well
    // formed but matches no listed key leaves the detail empty. The added space in "other bytes"
    // would not change the JSON's meaning, which shows that the exact bytes are what is signed.
    const struct {
        const char* name;
        QByteArray bytes;
        QString signature;
        TrustedKeys keys;
        const char* detail;
    } cases[] = {
        {"63 bytes", body, QString::fromStdString(base64Encode(short63)), both, "malformed"},
        {"not base64", body, QStringLiteral("@@@"), both, "malformed"},
        {"flipped bit", body, QString::fromStdString(base64Encode(flipped)), both, ""},
        {"other bytes", body + " ", QString::fromLatin1(sig), both, ""},
        {"key not listed", body, QString::fromLatin1(sig), {first.publicBase64}, ""},
        {"no keys", body, QString::fromLatin1(sig), {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString detail;
        EXPECT_EQ(errorOf([&] { verifySignedJson(c.bytes, c.signature, c.keys); }, &detail),
                  UpdateError::signature);
        EXPECT_EQ(detail, QString::fromLatin1(c.detail));
    }

    // Signed but not a JSON object, or not UTF-8.
    for (const QByteArray& bad : {QByteArray("[1,2]"), QByteArray("{\"a\":\"\xff\"}"), QByteArray("{")}) {
        QString detail;
        // Each text is signed with the listed key, so the signature holds and the refusal comes
        // from the content. The error kind is still signature, and the detail "json" tells the two
        // apart.
        EXPECT_EQ(errorOf([&] {
                      verifySignedJson(bad, QString::fromLatin1(signWithTool(first, bad, dir)),
                                       {first.publicBase64});
                  },
                          &detail),
                  UpdateError::signature);
        EXPECT_EQ(detail, QStringLiteral("json"));
    }
}

TEST_F(Manifest, FieldRules) {
    const struct {
        const char* json;
        const char* detail;  // nullptr: accepted
    } cases[] = {
        {R"({"product":"ostrel-ssh-desktop","version":"1","build":0,"artifacts":{}})", nullptr},
        {R"({"product":"ostrel-ssh-desktop","version":"1.2.3.4","build":3,"artifacts":{},"x":1})", nullptr},
        {R"({"product":"other-app","version":"1","build":0,"artifacts":{}})", "product"},
        {R"({"version":"1","build":0,"artifacts":{}})", "product"},
        {R"({"product":"ostrel-ssh-desktop","version":"1.2.3.4.5","build":0,"artifacts":{}})", "version"},
        {R"({"product":"ostrel-ssh-desktop","version":"v1.2","build":0,"artifacts":{}})", "version"},
        {R"({"product":"ostrel-ssh-desktop","version":"1.","build":0,"artifacts":{}})", "version"},
        {R"({"product":"ostrel-ssh-desktop","version":"1.٢","build":0,"artifacts":{}})", "version"},
        {R"({"product":"ostrel-ssh-desktop","version":1,"build":0,"artifacts":{}})", "version"},
        {R"({"product":"ostrel-ssh-desktop","version":"1","build":-1,"artifacts":{}})", "version"},
        {R"({"product":"ostrel-ssh-desktop","version":"1","build":1.5,"artifacts":{}})", "version"},
        {R"({"product":"ostrel-ssh-desktop","version":"1","build":18446744073709551615,"artifacts":{}})", "version"},
        {R"({"product":"ostrel-ssh-desktop","version":"1","build":0,"artifacts":[]})", "artifacts"},
        {R"({"product":"ostrel-ssh-desktop","version":"1","build":0})", "artifacts"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        // Parsed outside errorOf, because these texts are all valid JSON: an exception here should
        // fail the test and not pass for a refused field.
        const ParsedJson json = ParsedJson::parse(c.json);
        if (!c.detail) {
            EXPECT_NO_THROW(UpdateManifest::parse(json));
            continue;
        }
        QString detail;
        EXPECT_EQ(errorOf([&] { UpdateManifest::parse(json); }, &detail), UpdateError::signature);
        EXPECT_EQ(detail, QString::fromLatin1(c.detail));
    }
}

// Eight of the ten entries break one rule each, and the manifest must still parse with the two
// others. The hash has to be 64 lower-case hex digits, the address https with a host, and the size
// a number from 1 to 536870912, which is 512 * 1024 * 1024. "max" sits on that limit and "huge" is
// one byte over it.
TEST_F(Manifest, ArtifactsThatBreakARuleAreDroppedAlone) {
    const std::string sha(64, 'a');
    const std::string good = R"({"url":"https://x.example/a.deb","sha256":")" + sha + R"(","size":10})";
    const std::string json = R"({"product":"ostrel-ssh-desktop","version":"1","build":0,"artifacts":{)"
                             R"("linux-x64-deb":)" + good + "," +
                             R"("http":{"url":"http://x.example/a","sha256":")" + sha + R"(","size":10},)" +
                             R"("upper":{"url":"https://x.example/a","sha256":")" + std::string(64, 'A') + R"(","size":10},)" +
                             R"("short":{"url":"https://x.example/a","sha256":"abc","size":10},)" +
                             R"("empty":{"url":"https://x.example/a","sha256":")" + sha + R"(","size":0},)" +
                             R"("huge":{"url":"https://x.example/a","sha256":")" + sha + R"(","size":536870913},)" +
                             R"("max":{"url":"https://x.example/a","sha256":")" + sha + R"(","size":536870912},)" +
                             R"("text size":{"url":"https://x.example/a","sha256":")" + sha + R"(","size":"10"},)" +
                             R"("no host":{"url":"https:///a","sha256":")" + sha + R"(","size":10},)" +
                             R"("string":"https://x.example/a"}})";
    const UpdateManifest manifest = UpdateManifest::parse(ParsedJson::parse(json));
    EXPECT_EQ(manifest.artifacts.keys(), (QStringList{QStringLiteral("linux-x64-deb"), QStringLiteral("max")}));
    EXPECT_EQ(manifest.artifacts.value(QStringLiteral("linux-x64-deb")).size, 10);
}

// Parts compare as numbers, so 1.10 is above 1.9 whatever the builds are, and missing parts count
// as 0, so 1.2 equals 1.2.0. A fifth part is ignored: 1.2.3.4.9 and 1.2.3.4.1 tie, and the build
// decides. Unlike the manifest parser, the comparison accepts odd text, and "3beta" counts as 0.
TEST(UpdateVersions, CompareByFourPartsThenBuild) {
    const struct {
        const char* a;
        qint64 buildA;
        const char* b;
        qint64 buildB;
        int sign;
    } cases[] = {
        {"1.10", 1, "1.9", 99, 1},   {"1.2", 3, "1.2.0", 3, 0},     {"2.1", 0, "2.1.0.0", 0, 0},
        {"2.10", 0, "2.9", 0, 1},    {"3beta", 0, "0", 0, 0},       {"1.2.3.4.9", 0, "1.2.3.4.1", 0, 0},
        {"1.2.3.4.9", 1, "1.2.3.4.1", 2, -1}, {"1.0", 5, "1.0", 6, -1}, {"0.9", 99, "1.0", 5, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        const int result = compareVersions(QString::fromLatin1(c.a), c.buildA, QString::fromLatin1(c.b), c.buildB);
        // Reduces the result to -1, 0 or 1, because only its sign matters here.
        EXPECT_EQ((result > 0) - (result < 0), c.sign);
    }
}

// The order checked is snap, flatpak, AppImage, deb, then the web page as the fallback. An empty
// variable counts as unset, so an empty SNAP falls through to FLATPAK_ID. The ostrel-sshx case
// shows that the folder name under /opt must match in full and not just as a prefix.
TEST(UpdateInstallKind, FirstMatchWins) {
    TempDir dir;
    const QString flatpakInfo = dir.file(QStringLiteral(".flatpak-info"));
    const struct {
        std::vector<std::pair<const char*, const char*>> env;
        const char* exe;
        bool flatpakFile;
        InstallKind kind;
    } cases[] = {
        {{{"SNAP", "/snap/x"}, {"APPIMAGE", "/a.AppImage"}}, "/usr/bin/x", false, InstallKind::snap},
        {{{"SNAP_NAME", "ostrel"}}, "/usr/bin/x", false, InstallKind::snap},
        {{{"SNAP", ""}, {"FLATPAK_ID", "eu.x"}}, "/usr/bin/x", false, InstallKind::flatpak},
        {{}, "/opt/ostrel-ssh/ostrel", true, InstallKind::flatpak},
        {{{"APPIMAGE", "/a.AppImage"}}, "/opt/ostrel-ssh/ostrel", false, InstallKind::appImage},
        {{{"APPIMAGE", ""}}, "/opt/ostrel-ssh/ostrel", false, InstallKind::deb},
        {{}, "/opt/ostrel-sshx/ostrel", false, InstallKind::page},
        {{}, "/usr/bin/ostrel", false, InstallKind::page},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exe);
        // Starts empty and does not copy the process environment, so a SNAP or APPIMAGE set on the
        // test machine cannot change the result.
        QProcessEnvironment env;
        for (const auto& [name, value] : c.env) env.insert(QString::fromLatin1(name), QString::fromLatin1(value));
        // The cases share one path, so the file must be removed again or the flatpak case would
        // decide the ones after it.
        if (c.flatpakFile) writeFile(flatpakInfo, "");
        else QFile::remove(flatpakInfo);
        EXPECT_EQ(installKind(env, QString::fromLatin1(c.exe), flatpakInfo), c.kind);
    }
    EXPECT_EQ(artifactKey(InstallKind::deb), QStringLiteral("linux-x64-deb"));
    EXPECT_EQ(artifactKey(InstallKind::appImage), QStringLiteral("linux-x64-appimage"));
    EXPECT_EQ(artifactKey(InstallKind::windowsSetup), QStringLiteral("windows-x64"));
    EXPECT_EQ(artifactKey(InstallKind::macDmg), QStringLiteral("macos"));
    // These kinds have no package for the updater to fetch, so they have no key into the
    // manifest's artifacts.
    for (InstallKind none : {InstallKind::page, InstallKind::snap, InstallKind::flatpak, InstallKind::msStore})
        EXPECT_FALSE(artifactKey(none).has_value());
}

TEST(UpdateBuildSettings, OurReleaseKeyAndHttpsAddresses) {
    const TrustedKeys keys = builtInUpdateKeys();
    // Has to stop the test here, because keys[0] is read next.
    ASSERT_EQ(keys.size(), 1);
    const std::optional<Bytes> key = base64Decode(keys[0].toStdString());
    ASSERT_TRUE(key);
    // An Ed25519 public key is 32 bytes long.
    EXPECT_EQ(key->size(), 32u);
    EXPECT_EQ(defaultManifestUrl().scheme(), QStringLiteral("https"));
    EXPECT_TRUE(defaultManifestUrl().path().endsWith(QStringLiteral("/ostrel-ssh/desktop/stable/manifest.json")));
    // The suffix goes on the path, ahead of the query. Appending it to the whole address would put
    // it into the value of x.
    EXPECT_EQ(signatureUrl(QUrl(QStringLiteral("https://h/m.json?x=1"))).toString(),
              QStringLiteral("https://h/m.json.sig?x=1"));
    // Polish gets a language folder and English has none. The base may end in a slash or not, and
    // the result has a single slash either way.
    EXPECT_EQ(updatePage(QStringLiteral("pl"), QStringLiteral("https://h")).toString(),
              QStringLiteral("https://h/ostrel-ssh/pl/desktop/"));
    EXPECT_EQ(updatePage(QStringLiteral("en"), QStringLiteral("https://h/")).toString(),
              QStringLiteral("https://h/ostrel-ssh/desktop/"));
    EXPECT_EQ(UpdateException(UpdateError::checksum, QStringLiteral("size")).message(),
              QStringLiteral("update checksum: size"));
    EXPECT_EQ(UpdateException(UpdateError::signature).message(), QStringLiteral("update signature"));
}

}  // namespace
}  // namespace ostrel::test
