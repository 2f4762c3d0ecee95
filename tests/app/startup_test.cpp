// Starts the real executable, offscreen, and looks at what it leaves in its data folder.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include "core/util/json.h"
#include "support/test_support.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Starts from the real environment and changes just what would tie the app to this desktop: its
// display and its session bus.
QProcessEnvironment noBusEnvironment(const TempDir& dir) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // No session bus: the app must fall back to the file store.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=/nonexistent"));
    // A session bus commonly has its socket in this folder under the name "bus", so the app is
    // pointed at a folder without one.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
    return env;
}

// Owns one app process and gathers its stderr, where the log is expected. Call waitForFirstFrame()
// first and stop() after it; both add to err_, so log() is complete only once stop() has returned.
class RunningApp {
public:
    RunningApp(const TempDir& dir, const QStringList& extraArguments = {})
        : RunningApp(dir, noBusEnvironment(dir), extraArguments) {}
    RunningApp(const TempDir& dir, const QProcessEnvironment& env,
               const QStringList& extraArguments = {}) {
        process_.setProcessEnvironment(env);
        // Makes waitForReadyRead() wake for stderr; by default it would watch stdout and miss the
        // log lines.
        process_.setReadChannel(QProcess::StandardError);
        process_.start(QStringLiteral(OSTREL_BINARY),
                       QStringList{"--data-dir", dir.file(QStringLiteral("data")), "--verbose"} +
                           extraArguments);
    }

    // Waits until the window was painted (or the process ended).
    bool waitForFirstFrame() {
        // At most 300 rounds of 100 ms, so about 30 seconds. A round that output ends early counts
        // too.
        for (int i = 0; i < 300 && process_.state() != QProcess::NotRunning; ++i) {
            process_.waitForReadyRead(100);
            // The text is collected and searched as a whole, since the marker may arrive split
            // over two reads.
            err_ += QString::fromUtf8(process_.readAllStandardError());
            if (err_.contains(QStringLiteral(" first frame after "))) return true;
        }
        return false;
    }

    // On Unix terminate() sends SIGTERM, so a 0 from here means the app shut down in order. Death
    // by a signal counts as a crash and gives -1.
    int stop() {
        process_.terminate();
        process_.waitForFinished(10000);
        err_ += QString::fromUtf8(process_.readAllStandardError());
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }

    const QString& log() const { return err_; }
    qint64 processId() const { return process_.processId(); }

private:
    // Its destructor kills a process that still runs, so a test left early by a failed ASSERT does
    // not leave the app behind.
    QProcess process_;
    QString err_;
};

// Keeps the permission bits and drops the file type, so results compare directly with 0600 or
// 0700. A path that cannot be examined gives -1, which equals no mode.
int fileMode(const QString& path) {
    struct stat info {};
    return ::stat(path.toLocal8Bit().constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

}  // namespace

TEST(Startup, WithoutKeyringTheSeedGoesToAPrivateFile) {
    TempDir dir;
    RunningApp app(dir);
    ASSERT_TRUE(app.waitForFirstFrame()) << app.log().toStdString();
    EXPECT_EQ(app.stop(), 0) << app.log().toStdString();
    EXPECT_TRUE(app.log().contains(QStringLiteral(" app start")));
    EXPECT_TRUE(
        app.log().contains(QStringLiteral(" no responsive Secret Service, using file store")));

    const QString secrets = dir.file(QStringLiteral("data/secrets.json"));
    // The temporary folder was empty before the start, so both modes are the app's own doing:
    // nobody but the owner may read the file or enter the folder.
    EXPECT_EQ(fileMode(secrets), 0600);
    EXPECT_EQ(fileMode(dir.file(QStringLiteral("data"))), 0700);
    const Json json = Json::parse(readFile(secrets));
    EXPECT_EQ(json.size(), 1u);
    EXPECT_EQ(json["device_key_seed"].get<std::string>().size(), 44u);
}

// With no bus address at all there is nothing to ping: the first frame does not wait out
// gdbus's 2 s limit. The gdbus found first on PATH here would note that it ran, and hang.
TEST(Startup, WithoutASessionBusNoPingIsSent) {
    TempDir dir;
    QDir().mkpath(dir.file(QStringLiteral("bin")));
    QDir().mkpath(dir.file(QStringLiteral("runtime")));
    // The XDG specification asks for mode 0700 on the runtime folder. It is left empty, so there
    // is no bus socket to find in it either.
    QFile::setPermissions(dir.file(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString ran = dir.file(QStringLiteral("gdbus-ran"));
    const QString gdbus = dir.file(QStringLiteral("bin/gdbus"));
    // The marker is made before the sleep, so it stays even if the script is killed. With exec the
    // sleep takes the shell's place, and a kill ends it instead of leaving a child behind.
    writeFile(gdbus, "#!/bin/sh\ntouch '" + ran.toStdString() + "'\nexec sleep 60\n");
    QFile::setPermissions(gdbus, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment env = noBusEnvironment(dir);
    // Removed rather than changed: noBusEnvironment() sets an address that leads nowhere, which is
    // still an address to try.
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.file(QStringLiteral("runtime")));
    env.insert(QStringLiteral("PATH"),
               dir.file(QStringLiteral("bin")) + u':' + env.value(QStringLiteral("PATH")));

    RunningApp app(dir, env);
    ASSERT_TRUE(app.waitForFirstFrame()) << app.log().toStdString();
    EXPECT_EQ(app.stop(), 0) << app.log().toStdString();
    EXPECT_TRUE(app.log().contains(
        QStringLiteral(" no session bus, no responsive Secret Service, using file store")))
        << app.log().toStdString();
    // The wait for the first frame is far longer than 2 s and would let a ping that timed out
    // pass. The absent marker is what shows that none was sent.
    EXPECT_FALSE(QFile::exists(ran));
    EXPECT_TRUE(QFile::exists(dir.file(QStringLiteral("data/secrets.json"))));
}

TEST(Startup, DamagedHostFileIsSetAsideAndTheAppStarts) {
    TempDir dir;
    QDir().mkpath(dir.file(QStringLiteral("data")));
    // Three kinds of damage: here valid JSON with a value the app does not know, then text that
    // breaks off, then an object that is not accepted as a key list.
    writeFile(
        dir.file(QStringLiteral("data/hosts.json")),
        R"([{"id":"a","name":"n","addresses":["h"],"port":22,"user":"u","auth":"unknown","mode":"plain"}])");
    writeFile(dir.file(QStringLiteral("data/snippets.json")), "[");
    writeFile(dir.file(QStringLiteral("data/keys.json")), "{}");
    RunningApp app(dir);
    ASSERT_TRUE(app.waitForFirstFrame()) << app.log().toStdString();
    EXPECT_EQ(app.stop(), 0) << app.log().toStdString();
    QDir data(dir.file(QStringLiteral("data")));
    // The names end in a part that varies, hence the pattern. Exactly one copy is expected for
    // each file.
    EXPECT_EQ(data.entryList({QStringLiteral("hosts.json.damaged-*")}).size(), 1);
    EXPECT_EQ(data.entryList({QStringLiteral("snippets.json.damaged-*")}).size(), 1);
    EXPECT_EQ(data.entryList({QStringLiteral("keys.json.damaged-*")}).size(), 1);
    EXPECT_TRUE(app.log().contains(QStringLiteral("hosts.json could not be read")));
}

TEST(Startup, UnknownOptionPrintsUsageAndExits2) {
    QProcess process;
    process.start(QStringLiteral(OSTREL_BINARY), {QStringLiteral("--frobnicate")});
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 2);
    // The text must start with the usage, so nothing may be logged before it.
    EXPECT_TRUE(QString::fromUtf8(process.readAllStandardError())
                    .startsWith(QStringLiteral("usage: ostrel")));
}

TEST(Startup, PairingLinkIsLoggedWithoutItsSecret) {
    TempDir dir;
    RunningApp app(dir, {QStringLiteral("ostrel://pair?v=1&k=TOPSECRETKEY")});
    ASSERT_TRUE(app.waitForFirstFrame()) << app.log().toStdString();
    EXPECT_EQ(app.stop(), 0) << app.log().toStdString();
    // Goes with the check below: if the link had never been handled, the secret would be absent
    // from the log as well.
    EXPECT_TRUE(app.log().contains(QStringLiteral("link ostrel://pair received")));
    EXPECT_FALSE(app.log().contains(QStringLiteral("TOPSECRETKEY")));
}

TEST(Startup, PairingLinkIsNotLeftInTheCommandLine) {
    TempDir dir;
    RunningApp app(dir, {QStringLiteral("ostrel://pair?v=1&k=TOPSECRETKEY")});
    ASSERT_TRUE(app.waitForFirstFrame()) << app.log().toStdString();
    // Read while the app still runs, since the /proc entry goes away with the process, and after
    // the first frame, when the arguments must already be wiped. Linux takes this text from the
    // process's own memory, so a process can change it.
    const std::string cmdline =
        readFile(QStringLiteral("/proc/%1/cmdline").arg(app.processId()));
    EXPECT_EQ(app.stop(), 0) << app.log().toStdString();
    EXPECT_NE(cmdline.find("--data-dir"), std::string::npos);  // the file was read
    EXPECT_EQ(cmdline.find("TOPSECRETKEY"), std::string::npos);
    EXPECT_EQ(cmdline.find("ostrel://"), std::string::npos);
    // Wiping the argument must not lose the link: it was still received.
    EXPECT_TRUE(app.log().contains(QStringLiteral("link ostrel://pair received")));
}
