/*
 * Gives a test a DesktopUpdater whose addresses, trusted key, clock and system all come from one
 * fixture. A test publishes a signed manifest, makes the updater from config(), lets the event
 * loop run until it settles, and then reads the server's hit counts and the fake system's records.
 * The temporary folder is shared by config() and the fake system, so what the updater leaves there
 * shows up in both a run's record and tempEntries().
 */
#pragma once

// The updater against a real HTTPS server on loopback, a fake clock and a fake system that
// records what would be run instead of running it.

#include <QDir>
#include <QRandomGenerator>
#include <vector>

#include "core/updates/desktop_updater.h"
#include "core/updates/update_http.h"
#include "support/fake_clock.h"
#include "updates/https_fixture.h"

namespace ostrel::test {

inline const QString kManifestPath = QStringLiteral("/ostrel-ssh/desktop/stable/manifest.json");
inline const QString kArtifactPath = QStringLiteral("/files/ostrel-ssh_1.1_amd64.deb");

// A test sets exitCode and errorOutput beforehand to choose how the next commands end. The file,
// its modes and the folder listing are read during run(), because the updater may remove them
// afterwards.
class FakeUpdateSystem final : public UpdateSystem {
public:
    struct Run {
        QString program;
        QStringList arguments;
        QByteArray file;       // the last argument's content when it ran
        int fileMode = -1;     // and its mode,
        int folderMode = -1;   // and its folder's
        QStringList tempRoot;  // what the temporary folder held then
    };

    QString tempRoot;
    int exitCode = 0;
    QString errorOutput;
    std::vector<Run> runs;
    QStringList restarts;
    QList<QUrl> opened;

    Task<CommandResult> run(QString program, QStringList arguments) override {
        Run run{program, arguments, {}, -1, -1, {}};
        if (!arguments.isEmpty()) {
            // The last argument is taken as the path of the package. If it cannot be opened, the
            // recorded content stays empty.
            const QString file = arguments.last();
            QFile in(file);
            if (in.open(QIODevice::ReadOnly)) run.file = in.readAll();
            run.fileMode = permissionsOf(file);
            run.folderMode = permissionsOf(QFileInfo(file).absolutePath());
        }
        // Hidden and system entries are included, so a leftover dot file is seen too.
        run.tempRoot = QDir(tempRoot).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                QDir::NoDotAndDotDot);
        runs.push_back(run);
        CommandResult result;
        result.exitCode = exitCode;
        result.errorOutput = errorOutput;
        return readyTask(std::move(result));
    }
    void restart(QString executable) override { restarts << executable; }
    void openUrl(QUrl url) override { opened << url; }
};

inline QByteArray randomBytes(int count) {
    QByteArray bytes(count, '\0');
    for (char& c : bytes) c = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

inline QString sha256Hex(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

class UpdaterFixture : public ::testing::Test {
protected:
    UpdaterFixture() {
        system.tempRoot = temp.path();
    }

    // The installed copy is 1.0 (5), so a test picks a published version above or below that. The
    // server picks its port when it is constructed, so the manifest address is already valid here.
    UpdaterConfig config(InstallKind kind = InstallKind::deb) const {
        UpdaterConfig c;
        c.manifestUrl = server.url(kManifestPath);
        c.siteBase = QStringLiteral("https://updates.test");
        c.keys = {key.publicBase64};
        c.version = QStringLiteral("1.0");
        c.build = 5;
        c.kind = kind;
        c.executablePath = QStringLiteral("/opt/ostrel-ssh/ostrel-ssh");
        c.tempRoot = temp.path();
        return c;
    }

    std::unique_ptr<DesktopUpdater> makeUpdater(UpdaterConfig c) {
        return std::make_unique<DesktopUpdater>(std::move(c), clock, http, system);
    }

    // A manifest with one artifact for `key` (the Debian one unless said otherwise).
    QByteArray manifest(const QString& version, int build, const QByteArray& artifact,
                        const QString& artifactKey = QStringLiteral("linux-x64-deb"),
                        qint64 size = -1, QString sha = {}) const {
        Json a;
        a["url"] = toStd(server.url(kArtifactPath).toString());
        // An empty sha or a negative size means the artifact's real one. Passing another value
        // gives a manifest that is signed correctly but does not match the file.
        a["sha256"] = toStd(sha.isEmpty() ? sha256Hex(artifact) : sha);
        a["size"] = size < 0 ? qint64(artifact.size()) : size;
        Json m;
        m["product"] = "ostrel-ssh-desktop";
        m["version"] = toStd(version);
        m["build"] = build;
        m["artifacts"][toStd(artifactKey)] = a;
        return QByteArray::fromStdString(m.dump());
    }

    // Signs exactly the bytes it serves. Passing a signer other than the fixture's key gives a
    // signature the updater does not trust. A further call replaces both answers, as when a newer
    // version comes out.
    void publish(const QByteArray& manifestBytes, const ReleaseKey& signer) {
        server.answer(kManifestPath, {200, manifestBytes, -1});
        server.answer(kManifestPath + QStringLiteral(".sig"),
                      {200, signWithTool(signer, manifestBytes, keyDir), -1});
    }

    // Runs the event loop until the updater is no longer busy.
    static bool settled(DesktopUpdater& updater) {
        return waitUntil([&] { return !updater.busy(); });
    }

    QStringList tempEntries() const {
        return QDir(temp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                           QDir::NoDotAndDotDot);
    }

    // The order matters: the key is written into keyDir and http is built with the clock, so each
    // has to come after what it uses.
    TempDir keyDir;
    TempDir temp;
    HttpsFixture server;
    FakeClock clock;
    // The test CA is passed in so that the client accepts the server's certificate, which no
    // public authority has signed.
    UpdateHttp http{clock, {TestCertificates::shared().authority}};
    FakeUpdateSystem system;
    ReleaseKey key = ReleaseKey::make(keyDir, QStringLiteral("release"));
};

}  // namespace ostrel::test
