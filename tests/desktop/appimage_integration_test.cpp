// A portable image registering itself: what lands in a scratch data folder, what GLib's own
// launcher makes of the entry, and values that must never reach the file.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "core/desktop/appimage_integration.h"
#include "core/desktop/desktop_entry.h"
#include "core/diag/diag.h"
#include "support/run_process.h"
#include "support/test_support.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {

// These three are appended to a data folder's path, hence the leading slash.
const QString kEntry = QStringLiteral("/applications/eu.quenlix.ostrelssh-appimage.desktop");
const QString kIcon = QStringLiteral("/icons/hicolor/256x256/apps/eu.quenlix.ostrelssh-appimage.png");
const QString kLink = QStringLiteral("/eu.quenlix.ostrelssh-appimage/ostrelssh");

bool isLink(const QString& path) {
    struct stat info {};
    // lstat looks at the link itself, so a link whose target is missing still counts as one; stat
    // would follow it.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISLNK(info.st_mode);
}

QByteArray linkTarget(const QString& path) {
    QByteArray target(4096, '\0');
    const ssize_t size = ::readlink(QFile::encodeName(path).constData(), target.data(), target.size());
    // readlink adds no terminator and returns the length, so the buffer is cut to size. A missing
    // file, or one that is no link, gives an empty array.
    return size < 0 ? QByteArray() : target.left(size);
}

// A scratch home, an image's mounted contents with its icon, and a stand-in for the image:
// a script that writes where it was started from and its arguments.
class Scratch {
public:
    // The data folder is deliberately not created here: several tests take its absence as proof
    // that nothing was written.
    Scratch() {
        QDir().mkpath(home());
        QDir().mkpath(appDir());
        writeFile(appDir() + QStringLiteral("/eu.quenlix.ostrelssh.png"), "image icon");
    }

    QString home() const { return dir_.file(QStringLiteral("home")); }
    QString appDir() const { return dir_.file(QStringLiteral("appdir")); }
    QString dataDir() const { return home() + QStringLiteral("/.local/share"); }
    QString launched() const { return dir_.file(QStringLiteral("launched")); }

    // Places the stand-in image at `relative` inside the scratch folder.
    QString image(const QString& relative) {
        const QString path = dir_.file(relative);
        QDir().mkpath(QFileInfo(path).path());
        // printf repeats its format for each argument, so the file gets one line for "$0" and one
        // for each argument. The path stands in single quotes within the script, so the scratch
        // folder's own path must not contain one.
        writeFile(path, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + launched().toStdString() + "'\n");
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    AppImageIntegration::Environment environment(const QString& image) const {
        // Paths are passed as bytes, the form environment variables have. With the last value
        // empty, the data folder is the default one under home.
        return {QFile::encodeName(image), QFile::encodeName(appDir()), QFile::encodeName(home()), {}};
    }

    // Runs the integration to its end; returns the programs it started.
    QStringList run(const AppImageIntegration::Environment& env) {
        QStringList started;
        // Nothing is really started: the callback only notes "program argument ...". It holds
        // `started` by reference, so the run has to be over before this function returns, which
        // waitFor sees to.
        AppImageIntegration integration(
            env, [&started](const QString& program, const QStringList& arguments) {
                started << program + u' ' + arguments.join(u' ');
            },
            diag);
        waitFor(integration.run());
        return started;
    }

    // Belongs to the Scratch and not to a single run, so a test can compare the log before and
    // after a second start.
    Diag diag;

private:
    TempDir dir_;
};

QString read(const QString& path) { return QString::fromStdString(readFile(path)); }

}  // namespace

TEST(AppImageIntegration, PlainPathGoesIntoTheEntryAsItIs) {
    Scratch s;
    const QString image = s.image(QStringLiteral("apps/Ostrel.AppImage"));
    const QStringList started = s.run(s.environment(image));

    EXPECT_EQ(read(s.dataDir() + kEntry),
              AppImageIntegration::desktopEntry(image, s.dataDir() + kIcon));
    // The line breaks at both ends pin down the whole line: Exec holds the bare path, then "%u",
    // where the launcher puts the link that was opened.
    EXPECT_TRUE(read(s.dataDir() + kEntry).contains(QStringLiteral("\nExec=") + image + QStringLiteral(" %u\n")));
    EXPECT_EQ(readFile(s.dataDir() + kIcon), "image icon");
    // A path that needs no quoting is named directly, so no launcher link is made.
    EXPECT_FALSE(isLink(s.dataDir() + kLink));
    EXPECT_EQ(started, QStringList{QStringLiteral("update-desktop-database ") + s.dataDir() + QStringLiteral("/applications")});
    EXPECT_TRUE(s.diag.lines().join(u'\n').contains(
        QStringLiteral("appimage: menu entry and ostrel:// handler for ") + image));
}

// The three files, and a second start from the same place that changes nothing.
TEST(AppImageIntegration, PathWithASpaceLaunchesThroughTheLinkAndASecondStartWritesNothing) {
    Scratch s;
    const QString image = s.image(QStringLiteral("my apps/Ostrel.AppImage"));
    // The one program is the refresh of the desktop database, which follows a change to the entry.
    ASSERT_EQ(s.run(s.environment(image)).size(), 1);

    const QString link = s.dataDir() + kLink;
    EXPECT_TRUE(isLink(link));
    // The link may hold any characters, as it is never parsed; the entry names only the link,
    // whose path here has no space.
    EXPECT_EQ(linkTarget(link), QFile::encodeName(image));
    EXPECT_EQ(read(s.dataDir() + kEntry), AppImageIntegration::desktopEntry(link, s.dataDir() + kIcon));
    EXPECT_EQ(readFile(s.dataDir() + kIcon), "image icon");

    // The content alone would not show a rewrite with the same text, so the time of the last
    // change is kept for comparison.
    const QDateTime written = QFileInfo(s.dataDir() + kEntry).lastModified();
    const int lines = s.diag.lines().size();
    EXPECT_TRUE(s.run(s.environment(image)).isEmpty());
    EXPECT_EQ(s.diag.lines().size(), lines);
    EXPECT_EQ(QFileInfo(s.dataDir() + kEntry).lastModified(), written);
    EXPECT_EQ(linkTarget(link), QFile::encodeName(image));
}

TEST(AppImageIntegration, MovedImageRewritesTheEntryAndRepointsTheLink) {
    Scratch s;
    s.run(s.environment(s.image(QStringLiteral("old/Ostrel.AppImage"))));
    const QString plain = s.image(QStringLiteral("new/Ostrel.AppImage"));
    // The path in Exec is a new one, so the entry is written again and the database refreshed.
    EXPECT_EQ(s.run(s.environment(plain)).size(), 1);
    EXPECT_TRUE(read(s.dataDir() + kEntry).contains(QStringLiteral("\nExec=") + plain + QStringLiteral(" %u\n")));

    // Through the launcher link the entry stays as it is: the link follows the image.
    const QString spaced = s.image(QStringLiteral("old place/Ostrel.AppImage"));
    // Changing from a plain path to one with a space also alters the entry, since Exec now names
    // the link.
    EXPECT_EQ(s.run(s.environment(spaced)).size(), 1);
    const QString moved = s.image(QStringLiteral("new place/Ostrel.AppImage"));
    // Both places need the link, so the entry's text stays the same and no refresh is started;
    // only the link's target changes.
    EXPECT_TRUE(s.run(s.environment(moved)).isEmpty());
    EXPECT_EQ(linkTarget(s.dataDir() + kLink), QFile::encodeName(moved));
    EXPECT_TRUE(read(s.dataDir() + kEntry)
                    .contains(QStringLiteral("\nExec=") + s.dataDir() + kLink + QStringLiteral(" %u\n")));
}

TEST(AppImageIntegration, SomethingElseAtTheLinkPathIsReplaced) {
    Scratch s;
    const QString image = s.image(QStringLiteral("a b/Ostrel.AppImage"));
    QDir().mkpath(QFileInfo(s.dataDir() + kLink).path());
    // An ordinary file already has the link's name, and a symlink cannot be created over an
    // existing name, so it has to make way first.
    writeFile(s.dataDir() + kLink, "not a link");
    s.run(s.environment(image));
    EXPECT_EQ(linkTarget(s.dataDir() + kLink), QFile::encodeName(image));
}

TEST(AppImageIntegration, AnExistingIconIsNeverOverwrittenNorALinkThereFollowed) {
    Scratch s;
    const QString image = s.image(QStringLiteral("Ostrel.AppImage"));
    QDir().mkpath(QFileInfo(s.dataDir() + kIcon).path());
    // Any icon already there wins over the one from the image, even though its content differs.
    writeFile(s.dataDir() + kIcon, "user's icon");
    s.run(s.environment(image));
    EXPECT_EQ(readFile(s.dataDir() + kIcon), "user's icon");

    Scratch t;
    QDir().mkpath(QFileInfo(t.dataDir() + kIcon).path());
    const QString elsewhere = t.home() + QStringLiteral("/elsewhere.png");
    // A link to a file that does not exist. A plain existence check follows links and would call
    // this path free, and writing there would then create elsewhere.png.
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(),
                        QFile::encodeName(t.dataDir() + kIcon).constData()),
              0);
    t.run(t.environment(t.image(QStringLiteral("Ostrel.AppImage"))));
    EXPECT_FALSE(QFile::exists(elsewhere));
    // Leaving the icon alone does not stop the rest of the integration.
    EXPECT_TRUE(QFile::exists(t.dataDir() + kEntry));
}

TEST(AppImageIntegration, XdgDataHomeIsUsedAndNothingGoesUnderHome) {
    Scratch s;
    const QString image = s.image(QStringLiteral("with space/Ostrel.AppImage"));
    // Still an absolute path, but it leads out of home to a neighbouring folder in the same
    // scratch folder.
    const QString data = s.home() + QStringLiteral("/../xdg-data");
    auto env = s.environment(image);
    env.xdgDataHome = QFile::encodeName(data);
    s.run(env);
    EXPECT_TRUE(QFile::exists(data + kEntry));
    EXPECT_TRUE(QFile::exists(data + kIcon));
    EXPECT_TRUE(isLink(data + kLink));
    // Checked before the second run below, which does write there.
    EXPECT_FALSE(QFileInfo::exists(s.dataDir()));

    // A relative XDG_DATA_HOME is invalid: the default under HOME applies.
    env.xdgDataHome = "relative/data";
    s.run(env);
    EXPECT_TRUE(QFile::exists(s.dataDir() + kEntry));
}

TEST(AppImageIntegration, PercentGoesThroughTheLink) {
    Scratch s;
    // The path has no space; the percent sign alone sends it through the link.
    const QString image = s.image(QStringLiteral("100%/Ostrel.AppImage"));
    s.run(s.environment(image));
    EXPECT_EQ(linkTarget(s.dataDir() + kLink), QFile::encodeName(image));
    EXPECT_TRUE(read(s.dataDir() + kEntry).contains(QStringLiteral("\nExec=") + s.dataDir() + kLink + QStringLiteral(" %u\n")));
    // A percent sign starts a field code in Exec, so it is doubled to stand for itself. No quotes
    // are added, because nothing else in this path needs them.
    EXPECT_EQ(AppImageIntegration::quote(QStringLiteral("/a%b")), QStringLiteral("/a%%b"));
}

TEST(AppImageIntegration, NothingHappensOutsideAnImage) {
    Scratch s;
    auto env = s.environment(s.image(QStringLiteral("Ostrel.AppImage")));
    // Pointers to members let one loop blank a different variable each time. `partial` starts as a
    // fresh copy, so the other value stays filled in and each is shown to be required.
    for (auto blank : {&AppImageIntegration::Environment::appImage,
                       &AppImageIntegration::Environment::home}) {
        auto partial = env;
        partial.*blank = {};
        EXPECT_TRUE(s.run(partial).isEmpty());
    }
    EXPECT_FALSE(QFileInfo::exists(s.dataDir()));
    // Not running from an image is an ordinary case and leaves no line in the log, unlike the
    // refused values in the next test.
    EXPECT_TRUE(s.diag.lines().isEmpty());
}

// An image path that would add lines to the entry, or name another file once decoded, or
// mean nothing outside this process, is refused: nothing is written and the app goes on.
TEST(AppImageIntegration, HostileValuesAreRefused) {
    // `logged` is the reason expected in the log, without the text that goes before it.
    struct Case {
        const char* name;
        QByteArray appImage;
        QByteArray xdgDataHome;
        const char* logged;
    };
    // In the first row the break would end the Exec line and begin a second one with another
    // program. "\xe9" is a single Latin-1 byte, which is not valid UTF-8 before a slash.
    const Case cases[] = {
        {"line break", "/tmp/x\nExec=/bin/evil %u\n[Desktop Entry]/y", {}, "APPIMAGE holds a line break"},
        {"carriage return", "/tmp/x\rTerminal=true", {}, "APPIMAGE holds a line break"},
        {"tab", "/tmp/x\ty", {}, "APPIMAGE holds a line break"},
        {"not UTF-8", "/tmp/caf\xe9/x", {}, "APPIMAGE is not UTF-8"},
        {"relative", "apps/Ostrel.AppImage", {}, "APPIMAGE is not an absolute path"},
        {"data folder", "/tmp/Ostrel.AppImage", "/tmp/data\nExec=/bin/evil", "XDG_DATA_HOME holds a line break"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch s;
        auto env = s.environment(s.image(QStringLiteral("Ostrel.AppImage")));
        // Starts from values that would work and replaces these two, so the refusal can only come
        // from them.
        env.appImage = c.appImage;
        env.xdgDataHome = c.xdgDataHome;
        // The failure does not leave run() as an exception: it becomes one log line, and no
        // program is started.
        EXPECT_TRUE(s.run(env).isEmpty());
        EXPECT_FALSE(QFileInfo::exists(s.dataDir()));
        ASSERT_EQ(s.diag.lines().size(), 1);
        const QString line = s.diag.lines().first();
        EXPECT_TRUE(line.contains(QStringLiteral("appimage: integration failed: ") + QString::fromUtf8(c.logged)))
            << line.toStdString();
        // The log gives the reason but does not repeat the refused value.
        EXPECT_FALSE(line.contains(QStringLiteral("evil")));
    }
    // desktopEntry checks for itself, so a caller that does not go through run() is held to the
    // same rule. The path and the icon are each tried with the other one valid.
    EXPECT_THROW(AppImageIntegration::desktopEntry(QStringLiteral("/a\nb"), QStringLiteral("/i.png")),
                 DesktopEntryError);
    EXPECT_THROW(AppImageIntegration::desktopEntry(QStringLiteral("/a"), QStringLiteral("/i\n.png")),
                 DesktopEntryError);
}

// GLib's launcher reads the entry we wrote and starts the image with the link, whatever
// characters the image's path holds.
TEST(AppImageIntegration, GLibLaunchesTheImageFromTheEntry) {
    const QString paths[] = {
        QStringLiteral("plain/Ostrel.AppImage"),
        QStringLiteral("my apps/Ostrel.AppImage"),
        QStringLiteral("q\"uote's $HOME `x` \\back\\ (a|b) & c; d* #e ~f <g>/Ostrel.AppImage"),
        QStringLiteral("50% off/Ostrel.AppImage"),
        QStringLiteral("zażółć/Ostrel.AppImage"),
    };
    for (const QString& relative : paths) {
        SCOPED_TRACE(relative.toStdString());
        Scratch s;
        const QString image = s.image(relative);
        s.run(s.environment(image));
        // gio does what a desktop does on opening a link: it reads Exec and puts the address in
        // place of "%u".
        const auto result = runProcess(
            QStringLiteral("gio"), {QStringLiteral("launch"), s.dataDir() + kEntry,
                                    QStringLiteral("ostrel://pair?v=1&k=abc")});
        ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
        // An exit code of 0 says only that the program was started; the script may write its file
        // after gio has returned, so the test waits for content.
        ASSERT_TRUE(waitUntil([&] { return QFileInfo(s.launched()).size() > 0; }));
        const QStringList lines = read(s.launched()).split(u'\n', Qt::SkipEmptyParts);
        // One line for the path the script was started by, one for the address. More lines would
        // mean the address had been split.
        ASSERT_EQ(lines.size(), 2);
        // The image runs as itself or through the launcher link that points at it.
        EXPECT_EQ(QFileInfo(lines[0]).canonicalFilePath(), QFileInfo(image).canonicalFilePath());
        EXPECT_EQ(lines[1], QStringLiteral("ostrel://pair?v=1&k=abc"));
    }
}

// Exec arguments quoted by hand-checked rules, read back by GLib: each path reaches the
// program unchanged (a path with "%" is checked in the entry only; GLib looks for the program
// before it expands "%%", so such paths go through the launcher link).
TEST(AppImageIntegration, QuotedArgumentsReachTheProgramUnchanged) {
    const QString names[] = {
        QStringLiteral("plain"),        QStringLiteral("with space"), QStringLiteral("dq\"x"),
        QStringLiteral("sq'x"),         QStringLiteral("back\\slash"), QStringLiteral("tick`x"),
        QStringLiteral("dollar$HOME"),  QStringLiteral("<>~|&;*?#()"), QStringLiteral("\\\\\"$`"),
    };
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        Scratch s;
        const QString program = s.image(name + QStringLiteral("/prog"));
        // Written here from desktopEntry and not by a run, which would send paths such as "with
        // space" through the link and leave their quoting untested.
        const QString entry = s.home() + QStringLiteral("/t.desktop");
        writeFile(entry, AppImageIntegration::desktopEntry(program, QStringLiteral("/i.png")).toStdString());
        const auto result = runProcess(QStringLiteral("gio"), {QStringLiteral("launch"), entry});
        ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
        ASSERT_TRUE(waitUntil([&] { return QFileInfo(s.launched()).size() > 0; }));
        // The whole file is the program's path and a line break: gio is given no address, so "%u"
        // adds no argument, not even an empty one.
        EXPECT_EQ(read(s.launched()), program + u'\n');
    }
    // Both rules at once: the space calls for the surrounding quotes, and the percent sign is
    // doubled inside them.
    EXPECT_EQ(AppImageIntegration::quote(QStringLiteral("/a b%c")), QStringLiteral("\"/a b%%c\""));
}

// desktop-file-validate knows every key of the entry but the newest one.
TEST(AppImageIntegration, EntryValidates) {
    Scratch s;
    const QString image = s.image(QStringLiteral("dir with \"quote\"/Ostrel.AppImage"));
    s.run(s.environment(image));
    const auto result = runProcess(QStringLiteral("desktop-file-validate"), {s.dataDir() + kEntry});
    // The lines of both streams are judged and the exit code is not, since a validator that does
    // not know the newest key may report failure because of it.
    for (const QString& line : (result.out + result.err).split(u'\n', Qt::SkipEmptyParts)) {
        // Hints are advice and do not make an entry invalid.
        if (line.contains(QStringLiteral("hint:"))) continue;
        EXPECT_TRUE(line.contains(QStringLiteral("\"SingleMainWindow\""))) << line.toStdString();
    }
}
