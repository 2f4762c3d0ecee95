// `make package`: builds the Debian package from this build, unpacks it into a scratch root
// and checks what a user would get: the files and nothing else, the package's dependencies,
// the menu entry, the icons, and the installed app starting up.

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <memory>

#include "support/run_process.h"
#include "support/test_support.h"

using namespace ostrel::test;

namespace {

// Builds the Debian package once for the whole suite, unpacks it into a temporary directory and
// inspects the result. The tests share the package path and the unpacked root, and only read them.
// Contents, control fields, menu entry and icons are checked with the system's own packaging
// tools. The last test runs the unpacked binary with its home, data and session paths turned to a
// scratch directory, then follows its log until it has started and registered itself.
const QString kBinary = QStringLiteral("/opt/ostrel-ssh/bin/ostrel");
// Used both for the list of expected files and for the size check, so a new icon size has to be
// added here.
const int kIconSizes[] = {16, 24, 32, 48, 64, 128, 256, 512};

// A failed command marks the test as failed but does not stop it, since a function that returns a
// value cannot use ASSERT. Callers go on with whatever output there was.
QString mustRun(const QString& program, const QStringList& arguments) {
    const ProcessResult result = runProcess(program, arguments, {}, 600000);
    if (result.exitCode != 0) {
        ADD_FAILURE() << program.toStdString() << " failed: " << result.err.toStdString();
    }
    return result.out;
}

// The places a library file may be known to dpkg by: as the loader found it, its real path,
// and both across the merged /usr (dpkg knows each file by the path it was shipped under).
QStringList placesOf(const QString& path) {
    // For example /lib/x/liba.so.1 may really be /usr/lib/x/liba.so.1.2, which adds that path and
    // /lib/x/liba.so.1.2 to the list. Dropping four characters removes "/usr" and keeps the slash.
    const QString real = QFileInfo(path).canonicalFilePath();
    return {path, real,
            real.startsWith(QStringLiteral("/usr/")) ? real.mid(4) : QStringLiteral("/usr") + real};
}

// The members are static because packaging is slow and one unpacked tree serves all the tests.
class Package : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        work_ = std::make_unique<TempDir>();
        mustRun(QStringLiteral(OSTREL_CPACK),
                {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("--config"),
                 QStringLiteral(OSTREL_CPACK_CONFIG), QStringLiteral("-B"), work_->file(QStringLiteral("out"))});
        const QStringList debs =
            QDir(work_->file(QStringLiteral("out"))).entryList({QStringLiteral("*.deb")}, QDir::Files);
        // Stops here unless there is exactly one package, so first() below is not called on an
        // empty list.
        ASSERT_EQ(debs.size(), 1) << debs.join(u' ').toStdString();
        deb_ = work_->file(QStringLiteral("out/") + debs.first());
        root_ = work_->file(QStringLiteral("root"));
        // Only unpacks the files: no install scripts run, dpkg's database stays as it is, and no
        // root rights are needed.
        mustRun(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), deb_, root_});
    }
    // Released here, not at program exit, when the order against other static objects would
    // matter.
    static void TearDownTestSuite() { work_.reset(); }

    // The tool ends its output with a newline, which would break exact comparisons without the
    // trim.
    static QString field(const QString& name) {
        return mustRun(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), deb_, name}).trimmed();
    }

    static std::unique_ptr<TempDir> work_;
    static QString deb_;
    static QString root_;
};

std::unique_ptr<TempDir> Package::work_;
QString Package::deb_;
QString Package::root_;

}  // namespace

// Only the app, its link, its menu entry and its icons: no test binaries, agent stand-ins
// or developer tools.
TEST_F(Package, HoldsTheAppAndNothingElse) {
    QStringList files;
    // System is needed for the link in /usr/bin: its target is absolute and may not exist on this
    // machine, and Qt lists a broken link only with this filter. Hidden makes stray dot files show
    // up too.
    QDirIterator it(root_, QDir::Files | QDir::System | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) files << it.next().mid(root_.size());
    // The iterator promises no order, so both lists are sorted before they are compared.
    files.sort();

    QStringList expected{kBinary, QStringLiteral("/usr/bin/ostrel"),
                         QStringLiteral("/usr/share/applications/ostrel-ssh.desktop"),
                         QStringLiteral("/usr/share/icons/hicolor/scalable/apps/ostrel-ssh.svg")};
    for (int size : kIconSizes) {
        // One arg call fills both places, giving 16x16 for size 16.
        expected << QStringLiteral("/usr/share/icons/hicolor/%1x%1/apps/ostrel-ssh.png").arg(size);
    }
    expected.sort();
    EXPECT_EQ(files, expected);

    const QFileInfo link(root_ + QStringLiteral("/usr/bin/ostrel"));
    EXPECT_TRUE(link.isSymLink());
    // The link names the installed path, not the one under the scratch root, so it is right only
    // once the package is installed.
    EXPECT_EQ(link.symLinkTarget(), kBinary);
    const QFileInfo binary(root_ + kBinary);
    EXPECT_TRUE(binary.isExecutable());
    // Stripped: the symbols the log's stack lines need are exported, not debug information.
    EXPECT_FALSE(mustRun(QStringLiteral("objdump"), {QStringLiteral("-h"), binary.filePath()})
                     .contains(QStringLiteral(".debug_info")));
}

TEST_F(Package, ControlFieldsAndDependsOnEveryLinkedLibrary) {
    EXPECT_EQ(field(QStringLiteral("Package")), QStringLiteral("ostrel-ssh-desktop"));
    // "ostrel-ssh" is the server agent's package; an app installed under that name before
    // is replaced.
    EXPECT_EQ(field(QStringLiteral("Replaces")), QStringLiteral("ostrel-ssh (<< 0.1.1)"));
    // Goes with Replaces: that field lets this package take over files, and this one keeps the
    // older package from staying configured beside it. "<<" means strictly earlier, so 0.1.1
    // itself is not affected.
    EXPECT_EQ(field(QStringLiteral("Breaks")), QStringLiteral("ostrel-ssh (<< 0.1.1)"));
    EXPECT_EQ(field(QStringLiteral("Version")), QStringLiteral(OSTREL_VERSION));
    EXPECT_EQ(field(QStringLiteral("Architecture")),
              mustRun(QStringLiteral("dpkg"), {QStringLiteral("--print-architecture")}).trimmed());

    QStringList depends;
    for (const QString& item : field(QStringLiteral("Depends")).split(u',')) {
        // Keeps the name only: "libfoo (>= 1.2)" becomes "libfoo".
        depends << item.trimmed().section(u' ', 0, 0);
    }
    // Qt loads its platform plugins at run time, so they are not among the libraries the binary
    // names and the loop below could not miss them.
    EXPECT_TRUE(depends.contains(QStringLiteral("qt6-qpa-plugins"))) << depends.join(u' ').toStdString();

    // Every library the binary names must come from a package it depends on.
    const QString dynamic =
        mustRun(QStringLiteral("objdump"), {QStringLiteral("-p"), root_ + kBinary});
    // objdump gives only the names the binary asks for; ldd tells which file each one resolves to
    // here.
    const QString loaded = mustRun(QStringLiteral("ldd"), {root_ + kBinary});
    QMap<QString, QStringList> places;  // library → where it may be known
    QStringList all;
    for (const auto& match : QRegularExpression(QStringLiteral("NEEDED\\s+(\\S+)")).globalMatch(dynamic)) {
        const QString library = match.captured(1);
        // "libx.so.1 => /path (…)", or the loader itself: "/path/ld-linux….so.2 (…)".
        const QString name = QRegularExpression::escape(library);
        // The name is escaped because the dots and pluses in one like libstdc++.so.6 mean
        // something else in a pattern.
        const auto place = QRegularExpression(name + QStringLiteral(" => (\\S+)|(\\S*/") + name +
                                              QStringLiteral(") "))
                               .match(loaded);
        ASSERT_TRUE(place.hasMatch()) << library.toStdString();
        // Only one of the two groups can match and the other is empty, so joining them gives the
        // path.
        places[library] = placesOf(place.captured(1) + place.captured(2));
        all << places[library];
    }
    // One dpkg run for all: "package:arch: /path" for each path it knows.
    QMap<QString, QString> owners;
    // Not mustRun: dpkg reports failure when it does not know some of the paths, and the list
    // holds several spellings of each library on purpose.
    const ProcessResult search = runProcess(QStringLiteral("dpkg"), QStringList{QStringLiteral("-S")} + all);
    for (const QString& line : search.out.split(u'\n', Qt::SkipEmptyParts)) {
        // Looks for the colon before the path, since "libfoo:amd64: /lib/x" has an earlier one.
        // Adding 2 keeps the slash, and the section then drops the architecture.
        const qsizetype colon = line.indexOf(QStringLiteral(": /"));
        if (colon > 0) owners[line.mid(colon + 2)] = line.left(colon).section(u':', 0, 0);
    }
    int count = 0;
    for (auto it = places.cbegin(); it != places.cend(); ++it) {
        QString package;
        for (const QString& place : it.value()) {
            if (owners.contains(place)) package = owners[place];
        }
        // An empty name means that dpkg knew none of the library's places, which fails as well.
        EXPECT_TRUE(!package.isEmpty() && depends.contains(package))
            << it.key().toStdString() << " from " << package.toStdString() << " is not in Depends";
        ++count;
    }
    // Without this the test would pass with nothing checked if the pattern stopped matching
    // objdump's output.
    EXPECT_GT(count, 5);
}

TEST_F(Package, MenuEntryValidatesAndOpensOstrelLinks) {
    const QString entry = root_ + QStringLiteral("/usr/share/applications/ostrel-ssh.desktop");
    const ProcessResult result = runProcess(QStringLiteral("desktop-file-validate"), {entry});
    EXPECT_EQ(result.exitCode, 0) << result.out.toStdString();
    // The validator can print warnings and still exit with 0. Hints are let through, any other
    // line fails.
    for (const QString& line : (result.out + result.err).split(u'\n', Qt::SkipEmptyParts)) {
        EXPECT_TRUE(line.contains(QStringLiteral("hint:"))) << line.toStdString();
    }
    const QStringList lines = QString::fromStdString(readFile(entry)).split(u'\n');
    EXPECT_TRUE(lines.contains(QStringLiteral("MimeType=x-scheme-handler/ostrel;")));
    // Compared as a whole line, so extra arguments would fail too. %u is where the desktop puts
    // the single link being opened.
    EXPECT_TRUE(lines.contains(QStringLiteral("Exec=") + kBinary + QStringLiteral(" %u")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Icon=ostrel-ssh")));
}

TEST_F(Package, IconsHaveTheirSizes) {
    for (int size : kIconSizes) {
        SCOPED_TRACE(size);
        const QImage icon(root_ + QStringLiteral("/usr/share/icons/hicolor/%1x%1/apps/ostrel-ssh.png").arg(size));
        // An image that is missing or cannot be read has size 0x0, so this catches that as well.
        EXPECT_EQ(icon.size(), QSize(size, size));
    }
}

// The unpacked app starts offscreen and paints its window; run as an AppImage would, it also
// registers its menu entry.
TEST_F(Package, InstalledAppStartsAndRegistersAsAnImage) {
    TempDir dir;
    // The space in the directory name is there to test paths that need care in a menu entry.
    const QString image = dir.file(QStringLiteral("my apps/Ostrel.AppImage"));
    QDir().mkpath(QFileInfo(image).path());
    ASSERT_TRUE(QFile::copy(root_ + kBinary, image));
    QDir().mkpath(dir.file(QStringLiteral("appdir")));
    ASSERT_TRUE(QFile::copy(root_ + QStringLiteral("/usr/share/icons/hicolor/256x256/apps/ostrel-ssh.png"),
                            dir.file(QStringLiteral("appdir/eu.quenlix.ostrelssh.png"))));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // A dead address keeps the app away from the session bus of whoever runs the tests.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
    env.insert(QStringLiteral("HOME"), dir.file(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir.file(QStringLiteral("share")));
    // An AppImage's runtime sets these two variables. The process started below is still the
    // unpacked binary; the copy only has to exist under the name given here.
    env.insert(QStringLiteral("APPIMAGE"), image);
    env.insert(QStringLiteral("APPDIR"), dir.file(QStringLiteral("appdir")));
    QProcess app;
    app.setProcessEnvironment(env);
    app.start(root_ + kBinary, {QStringLiteral("--data-dir"), dir.file(QStringLiteral("data")),
                                QStringLiteral("--verbose")});
    QString log;
    // Waits until the text is logged or the app has ended, then looks again, so a crash fails at
    // once instead of after a minute. The log is kept between calls, so a line that arrived during
    // an earlier wait still counts.
    const auto logged = [&](const QString& text) {
        return waitUntil(
            [&] {
                // Each read returns only what is new, so it has to be appended.
                log += QString::fromUtf8(app.readAllStandardError());
                return log.contains(text) || app.state() == QProcess::NotRunning;
            },
            60000) &&
               log.contains(text);
    };
    EXPECT_TRUE(logged(QStringLiteral(" first frame after "))) << log.toStdString();
    EXPECT_TRUE(logged(QStringLiteral(" appimage: menu entry and ostrel:// handler for ") + image)) << log.toStdString();
    app.terminate();
    ASSERT_TRUE(app.waitForFinished(20000));
    // The app must handle the request to end and leave by itself; a process killed by the signal
    // would count as a crash exit.
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0) << log.toStdString();

    const QString share = dir.file(QStringLiteral("share"));
    const QString entry = QString::fromStdString(
        readFile(share + QStringLiteral("/applications/eu.quenlix.ostrelssh-appimage.desktop")));
    // The line breaks on both sides make this a match of the whole line. Exec names a link under
    // the data directory, so the space in the image's own path does not reach the entry.
    EXPECT_TRUE(entry.contains(QStringLiteral("\nExec=") + share + QStringLiteral("/eu.quenlix.ostrelssh-appimage/ostrelssh %u\n")))
        << entry.toStdString();
    // The link leads back to the path given in APPIMAGE.
    EXPECT_EQ(QFileInfo(share + QStringLiteral("/eu.quenlix.ostrelssh-appimage/ostrelssh")).symLinkTarget(), image);
    EXPECT_EQ(QImage(share + QStringLiteral("/icons/hicolor/256x256/apps/eu.quenlix.ostrelssh-appimage.png")).size(),
              QSize(256, 256));
}
