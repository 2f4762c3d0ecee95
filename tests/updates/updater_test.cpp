// The updater end to end against an HTTPS server on loopback: what it finds, downloads,
// checks and would run, and how each fault ends.

#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include "core/diag/diag.h"
#include "l10n/app_localizations.h"
#include "ui/updates/update_texts.h"
#include "updates/updater_fixture.h"

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

// Drives an updater through check and install against a local server, a fake system that records
// what would be run, and a clock moved by hand. The usual path is to publish a signed manifest,
// give the artifact path a body, build an updater, wait for the check and then for the install.
// The outcome is read from status and error, from the recorded runs, restarts and opened pages,
// and from what is left in the temporary folder. Server, clock and system are shared by the
// updaters of one test, so hits and recorded calls add up across a loop until they are cleared.
class Updater : public UpdaterFixture {};

TEST_F(Updater, FindsDownloadsChecksAndInstallsANewerDebianPackage) {
    // The size matters: the body has to arrive in several pieces for the progress checks below. A
    // package of a few bytes could come in one read and report a single value.
    const QByteArray package = randomBytes(300 * 1024);
    publish(manifest(QStringLiteral("1.1"), 1, package), key);
    // The three values are the HTTP status, the body and the number of bytes after which the
    // server goes silent. With -1 the whole body is sent; the stall test passes 40000 instead.
    server.answer(kArtifactPath, {200, package, -1});
    auto updater = makeUpdater(config());

    auto found = updater->check();
    ASSERT_TRUE(waitFor(found).has_value());
    EXPECT_EQ(updater->status(), UpdateStatus::available);
    EXPECT_EQ(updater->manifest()->label(), QStringLiteral("1.1 (1)"));
    EXPECT_EQ(updateStatusText(englishTexts(), *updater),
              QStringLiteral("New version 1.1 (1) is available"));

    std::vector<double> progress;
    QStringList statuses;
    // Connected after the check and before the install, so the first status seen is the start of
    // the download and no later change is missed.
    QObject::connect(updater.get(), &DesktopUpdater::changed, [&] {
        if (updater->status() == UpdateStatus::downloading) progress.push_back(updater->progress());
        // The signal also fires for progress, so a status is kept only when it differs from the
        // last one. Without this "downloading" would be listed once per chunk and the exact
        // comparison below would fail.
        if (statuses.isEmpty() || statuses.last() != enumName(updater->status()))
            statuses << enumName(updater->status());
    });
    waitFor(updater->install(QStringLiteral("en")));

    // The status stays at "installing" after the installer has succeeded: the next step is the
    // restart recorded further down, not another state.
    EXPECT_EQ(statuses, (QStringList{QStringLiteral("downloading"), QStringLiteral("installing")}));
    ASSERT_GE(progress.size(), 3u);  // several chunks, each told
    // Equal neighbours are allowed, a step back is not. The last value must be the full 1.0, so
    // the end of the download is reported too.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);

    ASSERT_EQ(system.runs.size(), 1u);
    const FakeUpdateSystem::Run& run = system.runs[0];
    EXPECT_EQ(run.program, QStringLiteral("/usr/bin/pkexec"));
    // Asserted rather than expected, because the fourth argument is read by index below.
    ASSERT_EQ(run.arguments.size(), 4);
    EXPECT_EQ(run.arguments.mid(0, 3),
              (QStringList{QStringLiteral("/usr/bin/apt-get"), QStringLiteral("install"),
                           QStringLiteral("-y")}));
    // Our own name in a fresh folder of ours, never the server's file name.
    const QFileInfo file(run.arguments[3]);
    EXPECT_EQ(file.fileName(), QStringLiteral("ostrel-ssh.deb"));
    EXPECT_TRUE(file.absolutePath().startsWith(temp.path() + QStringLiteral("/ostrel-update-")));
    // When the installer ran, the temporary folder held one entry, the folder the package lies in.
    // The random part of its name is why the check above compares the prefix alone.
    EXPECT_EQ(QStringList{file.absoluteDir().dirName()}, run.tempRoot);
    // The fake keeps the bytes and modes it saw during the run. They could not be read here any
    // more, as the folder is gone once the install returns.
    EXPECT_EQ(run.file, package);
    // Accounts other than the owner must be able to enter the folder and read the package, because
    // apt may read it as its own unprivileged user. The 0700 that temporary folders normally get
    // would shut that user out.
    EXPECT_EQ(run.fileMode, 0644);
    EXPECT_EQ(run.folderMode, 0755);

    EXPECT_EQ(system.restarts, QStringList{QStringLiteral("/opt/ostrel-ssh/ostrel-ssh")});
    EXPECT_TRUE(system.opened.isEmpty());
    EXPECT_TRUE(tempEntries().isEmpty());  // nothing left behind
}

// Runs a table of faults, each with a fresh updater. Rows with `install` false must end at the
// check; the others must first reach `available`, which proves that the manifest was accepted and
// the fault lies in the download. Status, error and shown text are compared together, and no row
// may run an installer, restart the app or leave a file behind.
TEST_F(Updater, EachFaultEndsInItsStateAndText) {
    const QByteArray package = randomBytes(100 * 1024);
    const ReleaseKey other = ReleaseKey::make(keyDir, QStringLiteral("other"));
    struct Case {
        const char* name;
        // Called later, in the loop. The lambdas capture `package` and `other` by reference, so
        // both have to be declared before the table and outlive it.
        std::function<void()> arrange;
        bool install;  // the fault shows when installing, not when checking
        UpdateStatus status;
        // Empty for the rows that end up to date: an older release, the same one or none at all is
        // a normal answer, not an error.
        std::optional<UpdateError> error;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"bad signature",
         [&] {
             const QByteArray good = manifest(QStringLiteral("1.1"), 1, package);
             // Publishing comes first because it sets the manifest answer that the forged bytes
             // then replace, while the signature stays. In the other order the good bytes would be
             // served and the row would find an update.
             publish(good, key);
             QByteArray forged = good;
             forged.replace("1.1", "9.9");  // the signature was made over other bytes
             server.answer(kManifestPath, {200, forged, -1});
         },
         false, UpdateStatus::failed, UpdateError::signature, "Invalid update signature — nothing was installed"},
        {"signed with a key we do not trust",
         [&] { publish(manifest(QStringLiteral("1.1"), 1, package), other); }, false,
         UpdateStatus::failed, UpdateError::signature, "Invalid update signature — nothing was installed"},
        {"malformed version",
         [&] { publish(manifest(QStringLiteral("v1.2"), 1, package), key); }, false,
         UpdateStatus::failed, UpdateError::signature, "Invalid update signature — nothing was installed"},
        {"downgrade",
         [&] { publish(manifest(QStringLiteral("0.9"), 99, package), key); }, false,
         UpdateStatus::upToDate, std::nullopt, "You have the latest version"},
        {"same version", [&] { publish(manifest(QStringLiteral("1.0.0"), 5, package), key); },
         false, UpdateStatus::upToDate, std::nullopt, "You have the latest version"},
        {"no manifest published", [&] {}, false, UpdateStatus::upToDate, std::nullopt,
         "You have the latest version"},
        {"manifest too large",
         [&] {
             // One byte more than 64 KiB (65536 + 1). The row expects an oversized answer to count
             // as a failed transfer, not as a bad signature.
             server.answer(kManifestPath, {200, QByteArray(65537, ' '), -1});
         },
         false, UpdateStatus::failed, UpdateError::network, "Could not reach the update server"},
        {"wrong checksum",
         [&] {
             // The artifact name and the -1 are spelled out to reach the last argument, the
             // checksum. The announced size still fits the body, so the hash alone is wrong here.
             publish(manifest(QStringLiteral("1.1"), 1, package, QStringLiteral("linux-x64-deb"),
                              -1, sha256Hex("something else")),
                     key);
             server.answer(kArtifactPath, {200, package, -1});
         },
         true, UpdateStatus::failed, UpdateError::checksum, "The download is damaged (checksum) — nothing was installed"},
        {"longer than announced",
         [&] {
             publish(manifest(QStringLiteral("1.1"), 1, package), key);
             // 102401 bytes against the 102400 announced. A wrong length ends in the same error as
             // a wrong hash, so the user sees one text for both.
             server.answer(kArtifactPath, {200, package + "x", -1});
         },
         true, UpdateStatus::failed, UpdateError::checksum, "The download is damaged (checksum) — nothing was installed"},
        {"shorter than announced",
         [&] {
             publish(manifest(QStringLiteral("1.1"), 1, package), key);
             // 102399 of 102400 bytes with status 200: the transfer itself looks complete, and the
             // fault shows only when the bytes are held against the manifest.
             server.answer(kArtifactPath, {200, package.left(package.size() - 1), -1});
         },
         true, UpdateStatus::failed, UpdateError::checksum, "The download is damaged (checksum) — nothing was installed"},
        {"artifact not found",
         [&] { publish(manifest(QStringLiteral("1.1"), 1, package), key); }, true,
         UpdateStatus::failed, UpdateError::network, "Could not reach the update server"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the row that publishes nothing would find the manifest of the row before
        // it, and "artifact not found" would be served the body left by "shorter than announced".
        server.clear();  // answers of this case only
        c.arrange();
        auto updater = makeUpdater(config());
        waitFor(updater->check());
        if (c.install) {
            // A failed assertion leaves the whole test, not just the row, so the rows after it are
            // not run.
            ASSERT_EQ(updater->status(), UpdateStatus::available);
            waitFor(updater->install(QStringLiteral("en")));
        }
        EXPECT_EQ(updater->status(), c.status);
        EXPECT_EQ(updater->error(), c.error);
        EXPECT_EQ(updateStatusText(englishTexts(), *updater), QString::fromUtf8(c.text));
        // The fake system is not cleared between rows, so a run or restart in one row fails the
        // rows after it as well. Look at the first failing trace.
        EXPECT_TRUE(system.runs.empty());
        EXPECT_TRUE(system.restarts.isEmpty());
        EXPECT_TRUE(tempEntries().isEmpty()) << tempEntries().join(u' ').toStdString();
    }
}

// The server sends 40000 bytes and then keeps silent. The wait is measured with the fake clock: 29
// seconds leave the download running, one more ends it as a network error with nothing run and
// nothing left behind.
TEST_F(Updater, AStalledDownloadFailsAfterThirtySecondsWithoutData) {
    const QByteArray package = randomBytes(200 * 1024);
    publish(manifest(QStringLiteral("1.1"), 1, package), key);
    server.answer(kArtifactPath, {200, package, 40000});
    auto updater = makeUpdater(config());
    waitFor(updater->check());
    // Kept instead of waited for: the install cannot finish until the clock has been moved.
    auto installing = updater->install(QStringLiteral("en"));
    // Progress is a fraction, so it is multiplied back to bytes, with half a byte allowed for
    // rounding. The clock may move only after the last byte has come, since data arriving after
    // the jump could start the wait anew.
    ASSERT_TRUE(waitUntil([&] { return updater->progress() * package.size() >= 40000 - 0.5; }));
    clock.advance(29s);
    // Lets pending events run, so that a timeout firing too early would show in the status read
    // next.
    settle();
    EXPECT_EQ(updater->status(), UpdateStatus::downloading);
    // 40000 of 204800 bytes is 19.53 %, shown rounded as 20 %.
    EXPECT_EQ(updateStatusText(englishTexts(), *updater), QStringLiteral("Downloading update… 20%"));
    clock.advance(1s);
    waitFor(installing);
    EXPECT_EQ(updater->status(), UpdateStatus::failed);
    EXPECT_EQ(updater->error(), UpdateError::network);
    EXPECT_TRUE(system.runs.empty());
    EXPECT_TRUE(tempEntries().isEmpty());
}

// The installer run ends with code 127 and an error text that holds a terminal escape. The install
// must fail, open the download page in the language given to `install`, and log the result without
// the escape byte.
TEST_F(Updater, AMissingPkexecFailsTheInstallAndOpensTheUpdatePage) {
    const QByteArray package = randomBytes(10 * 1024);
    publish(manifest(QStringLiteral("1.1"), 1, package), key);
    server.answer(kArtifactPath, {200, package, -1});
    system.exitCode = 127;
    system.errorOutput = QStringLiteral("execve: No such file or directory\x1b[31m");
    // The log belongs to the whole process, so lines of earlier tests have to go before its
    // content is checked.
    Diag::instance().resetForTesting();
    auto updater = makeUpdater(config());
    waitFor(updater->check());
    waitFor(updater->install(QStringLiteral("pl")));
    EXPECT_EQ(updater->status(), UpdateStatus::failed);
    EXPECT_EQ(updater->error(), UpdateError::install);
    EXPECT_EQ(updateStatusText(englishTexts(), *updater),
              QStringLiteral("The installer failed — download the new version from the website"));
    // "pl" from the install call becomes a path segment. For "en" the address has none, as the
    // test of kinds without an artifact shows.
    EXPECT_EQ(system.opened, QList<QUrl>{QUrl(QStringLiteral("https://updates.test/ostrel-ssh/pl/desktop/"))});
    EXPECT_TRUE(logText().contains(QStringLiteral("update: pkexec apt-get 127 execve: No such file")));
    EXPECT_TRUE(logText().contains(QStringLiteral("update install failed: update install: apt-get 127")));
    EXPECT_FALSE(logText().contains(QChar(0x1b)));
    EXPECT_TRUE(system.restarts.isEmpty());
    EXPECT_TRUE(tempEntries().isEmpty());
}

TEST_F(Updater, ALaterCheckThatFindsNothingNewerDropsTheOldManifest) {
    const QByteArray package = randomBytes(1024);
    publish(manifest(QStringLiteral("1.1"), 1, package), key);
    auto updater = makeUpdater(config());
    waitFor(updater->check());
    ASSERT_EQ(updater->status(), UpdateStatus::available);
    // Version 1.0 with build 5 does not count as newer than the running one; the higher build
    // number does not help it.
    publish(manifest(QStringLiteral("1.0"), 5, package), key);  // the release was withdrawn
    EXPECT_FALSE(waitFor(updater->check()).has_value());
    EXPECT_EQ(updater->status(), UpdateStatus::upToDate);
    EXPECT_FALSE(updater->manifest().has_value());
    // Install works from the manifest kept by the last check. With that dropped it has to return
    // without a request, which the hit count confirms.
    waitFor(updater->install(QStringLiteral("en")));  // nothing to install
    EXPECT_EQ(server.hits(kArtifactPath), 0);
}

// Puts links where a download might write, all leading out of the temporary folder, and runs a
// complete install and clean-up over them. The files they point to must keep their content, and
// the links themselves must still be there.
TEST_F(Updater, LinksPlantedInTheTemporaryFolderAreNeverFollowed) {
    TempDir victims;
    const QString precious = victims.file(QStringLiteral("precious"));
    writeFile(precious, "keep me");
    const QString planted[] = {
        temp.file(QStringLiteral("ostrel-ssh_1.1_amd64.deb")),  // the server's file name
        temp.file(QStringLiteral("ostrel-ssh.deb")),
        temp.file(QStringLiteral("update")),
    };
    for (const QString& link : planted)
        ASSERT_EQ(::symlink(QFile::encodeName(precious).constData(), QFile::encodeName(link).constData()), 0);
    // Carries the prefix of real download folders, the one the clean-up goes by. A clean-up that
    // went through this link would delete the files in `victims`.
    const QString plantedDir = temp.file(QStringLiteral("ostrel-update-planted"));
    ASSERT_EQ(::symlink(QFile::encodeName(victims.path()).constData(),
                        QFile::encodeName(plantedDir).constData()),
              0);

    const QByteArray package = randomBytes(50 * 1024);
    publish(manifest(QStringLiteral("1.1"), 1, package), key);
    server.answer(kArtifactPath, {200, package, -1});
    auto updater = makeUpdater(config());
    waitFor(updater->check());
    waitFor(updater->install(QStringLiteral("en")));
    // The install has already removed its own folder. This call makes the clean-up meet the
    // planted folder link as well.
    updater->cleanupDownloads();

    ASSERT_EQ(system.runs.size(), 1u);
    EXPECT_EQ(system.runs[0].file, package);
    EXPECT_FALSE(system.runs[0].arguments.last().startsWith(plantedDir));
    EXPECT_EQ(readFile(precious), "keep me");
    // Covers both directions: nothing was written through the folder link, and nothing was deleted
    // through it.
    EXPECT_EQ(QDir(victims.path()).entryList(QDir::Files), QStringList{QStringLiteral("precious")});
    for (const QString& link : planted) EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QFileInfo(plantedDir).isSymLink());
}

TEST_F(Updater, ChecksFiveSecondsAfterStartThenEveryTwelveHours) {
    const QByteArray package = randomBytes(1024);
    publish(manifest(QStringLiteral("1.1"), 1, package), key);
    const QString leftover = temp.file(QStringLiteral("ostrel-update-abc123"));
    // A folder inside the leftover makes sure that it has to be removed with its whole content;
    // removing an empty folder would not do.
    ASSERT_TRUE(QDir().mkpath(leftover + QStringLiteral("/inner")));
    writeFile(leftover + QStringLiteral("/inner/ostrel-ssh.deb"), "old");
    auto updater = makeUpdater(config());

    updater->setAutoCheck(true);
    clock.advance(4900ms);
    EXPECT_EQ(server.hits(kManifestPath), 0);
    EXPECT_TRUE(QFileInfo::exists(leftover));
    clock.advance(100ms);
    // The check has to finish before the clock moves on, or its result and the next timer would
    // race with the following jump.
    ASSERT_TRUE(settled(*updater));
    EXPECT_EQ(server.hits(kManifestPath), 1);
    EXPECT_EQ(updater->status(), UpdateStatus::available);
    EXPECT_FALSE(QFileInfo::exists(leftover));  // the first check clears old downloads

    // The twelve hours count from the moment auto-check was turned on, not from the first check.
    // That check was at 5 s; this jump leads to 12 h minus 1 ms, and the next millisecond brings
    // the second one.
    clock.advance(std::chrono::hours(12) - 5s - 1ms);
    EXPECT_EQ(server.hits(kManifestPath), 1);
    clock.advance(1ms);
    ASSERT_TRUE(settled(*updater));
    EXPECT_EQ(server.hits(kManifestPath), 2);

    updater->setAutoCheck(false);
    clock.advance(std::chrono::hours(25));
    EXPECT_EQ(server.hits(kManifestPath), 2);
    // Turning it off must cancel the timer, not merely ignore it when it fires.
    EXPECT_EQ(clock.pendingTimers(), 0);

    // On again: the five-second check comes first once more.
    updater->setAutoCheck(true);
    clock.advance(5s);
    ASSERT_TRUE(settled(*updater));
    EXPECT_EQ(server.hits(kManifestPath), 3);
}

TEST_F(Updater, StoreCopiesAndBuildsWithoutKeysNeverCheck) {
    // The third entry is built on the spot: a normal configuration with its key list emptied, so
    // no signature could ever be checked.
    for (const UpdaterConfig& c : {config(InstallKind::snap), config(InstallKind::flatpak), [&] {
             UpdaterConfig noKeys = config();
             noKeys.keys.clear();
             return noKeys;
         }()}) {
        auto updater = makeUpdater(c);
        EXPECT_FALSE(updater->enabled());
        updater->setAutoCheck(true);
        // Auto-check was requested, yet no timer may be armed. A check asked for by hand must
        // return too, and leave the status at idle.
        EXPECT_EQ(clock.pendingTimers(), 0);
        waitFor(updater->check());
        EXPECT_EQ(updater->status(), UpdateStatus::idle);
    }
    EXPECT_EQ(server.totalHits(), 0);
}

// The first automatic check finds an update while a session is open and leaves it at `available`.
// Once idle, a call to `autoInstallIfIdle` installs what was found, without another check.
TEST_F(Updater, AutoInstallWaitsUntilNoSessionIsOpen) {
    TempDir apps;
    const QString image = apps.file(QStringLiteral("Ostrel_SSH.AppImage"));
    writeFile(image, "old image");
    UpdaterConfig c = config(InstallKind::appImage);
    c.appImagePath = image;
    publish(manifest(QStringLiteral("1.1"), 1, "new image", QStringLiteral("linux-x64-appimage")), key);
    server.answer(kArtifactPath, {200, "new image", -1});
    Diag::instance().resetForTesting();
    auto updater = makeUpdater(c);
    updater->setAutoInstall(true);
    bool idle = false;
    // The answer is read from the variable each time the updater asks, so changing `idle` below is
    // enough to change the decision.
    updater->setIsIdle([&] { return idle; });
    updater->setAutoCheck(true);
    clock.advance(5s);
    // The status becomes `available` whether or not an install follows, so the log line is what
    // shows that the decision has been made.
    ASSERT_TRUE(waitUntil([] {
        return logText().contains(QStringLiteral("update: auto-install skipped, a session is open"));
    }));
    EXPECT_EQ(updater->status(), UpdateStatus::available);

    idle = true;
    updater->autoInstallIfIdle();
    ASSERT_TRUE(waitUntil([&] { return !system.restarts.isEmpty(); }));
    EXPECT_TRUE(logText().contains(QStringLiteral("update: auto-install 1.1 (1)")));
}

TEST_F(Updater, AnAppImageIsReplacedInPlaceKeepingItsMode) {
    TempDir apps;
    const QString image = apps.file(QStringLiteral("Ostrel_SSH.AppImage"));
    writeFile(image, "old image");
    // A mode that a newly created file would hardly get by default, so a replacement that fails to
    // copy it is noticed.
    ASSERT_EQ(::chmod(QFile::encodeName(image).constData(), 0750), 0);
    const QString link = apps.file(QStringLiteral("ostrel"));
    ASSERT_EQ(::symlink("Ostrel_SSH.AppImage", QFile::encodeName(link).constData()), 0);
    UpdaterConfig c = config(InstallKind::appImage);
    c.appImagePath = link;  // started through a link: the image itself is replaced
    const QByteArray fresh = randomBytes(64 * 1024);

    struct Case {
        const char* name;
        QString sha;
        bool replaced;
    };
    // The damaged round must come first: it expects the old image to be still in place, and the
    // good round overwrites it.
    for (const Case& k : {Case{"damaged", sha256Hex("other"), false}, Case{"good", {}, true}}) {
        SCOPED_TRACE(k.name);
        publish(manifest(QStringLiteral("1.1"), 1, fresh, QStringLiteral("linux-x64-appimage"), -1, k.sha),
                key);
        server.answer(kArtifactPath, {200, fresh, -1});
        auto updater = makeUpdater(c);
        waitFor(updater->check());
        waitFor(updater->install(QStringLiteral("en")));
        EXPECT_EQ(readFile(image), k.replaced ? fresh.toStdString() : std::string("old image"));
        EXPECT_EQ(permissionsOf(image), 0750);
        EXPECT_TRUE(QFileInfo(link).isSymLink());
        // Hidden entries are listed too, so a partly written file left beside the image would show
        // up in either round.
        EXPECT_EQ(QDir(apps.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                  QDir::NoDotAndDotDot,
                                              QDir::Name),
                  (QStringList{QStringLiteral("Ostrel_SSH.AppImage"), QStringLiteral("ostrel")}));
        // The restart names the image itself, not the link it was started through.
        EXPECT_EQ(system.restarts, k.replaced ? QStringList{image} : QStringList{});
        EXPECT_EQ(updater->status(), k.replaced ? UpdateStatus::installing : UpdateStatus::failed);
    }
    EXPECT_TRUE(tempEntries().isEmpty());
}

TEST_F(Updater, AnInstallKindWithoutItsArtifactOpensTheUpdatePage) {
    // The manifest offers an AppImage alone, so the deb kind finds no entry of its own and the
    // page kind has nothing to install.
    publish(manifest(QStringLiteral("1.1"), 1, "x", QStringLiteral("linux-x64-appimage")), key);
    for (InstallKind kind : {InstallKind::deb, InstallKind::page}) {
        system.opened.clear();
        auto updater = makeUpdater(config(kind));
        waitFor(updater->check());
        waitFor(updater->install(QStringLiteral("en")));
        EXPECT_EQ(system.opened, QList<QUrl>{QUrl(QStringLiteral("https://updates.test/ostrel-ssh/desktop/"))});
        // Opening the page is not a failure: the newer version is still there to be fetched.
        EXPECT_EQ(updater->status(), UpdateStatus::available);
    }
    EXPECT_EQ(server.hits(kArtifactPath), 0);
}

TEST_F(Updater, AServerOutsideTheTrustedAuthoritiesIsRefused) {
    publish(manifest(QStringLiteral("1.1"), 1, "x"), key);
    // A client without the certificate authority of the test server. The TLS handshake fails
    // before a request is sent, hence no hit at the server and a network error in the updater.
    UpdateHttp systemTrustOnly(clock);
    DesktopUpdater updater(config(), clock, systemTrustOnly, system);
    waitFor(updater.check());
    EXPECT_EQ(updater.status(), UpdateStatus::failed);
    EXPECT_EQ(updater.error(), UpdateError::network);
    EXPECT_EQ(server.hits(kManifestPath), 0);
}

}  // namespace
}  // namespace ostrel::test
