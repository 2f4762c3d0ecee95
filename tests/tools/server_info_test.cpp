// Server info: the parser on hostile and partial output, what the dialog shows, and the
// command itself against the test sshd for users whose login shells differ.

#include <unistd.h>

#include <QLabel>
#include <QProgressBar>
#include <QSysInfo>

#include "core/serverinfo/server_info.h"
#include "l10n/app_localizations.h"
#include "support/run_process.h"
#include "ui/terminal/server_info_dialog.h"
#include "ui/theme/app_theme.h"
#include "workspace/workspace_support.h"

using namespace ostrel;
using namespace ostrel::test;

namespace ostrel {
// GoogleTest finds this printer by argument-dependent lookup, so it has to stay in the namespace
// of ServerInfo. With it a failed comparison shows readable fields instead of raw bytes.
inline void PrintTo(const ServerInfo& info, std::ostream* out) {
    QStringList load;
    for (double value : info.load) load << QString::number(value);
    *out << "{" << info.hostname.toStdString() << ", " << info.os.toStdString() << ", up " << info.uptimeSeconds
         << ", cpus " << info.cpus << ", mem " << info.memTotal << "/" << info.memAvailable << ", disk "
         << info.diskTotal << "/" << info.diskUsed << ", load " << load.join(u' ').toStdString() << "}";
}
}  // namespace ostrel

namespace {

// Each section is a marker line such as "@C" followed by its value lines. Memory and disk figures
// are in kB. The tests below derive their expected numbers from this text, so a changed figure
// here also changes the byte counts, bar values and display lines they compare.
const char* kSample =
    "@H\nweb-1\n@O\nDebian GNU/Linux 12 (bookworm)\n@U\n90061.42 170000.00\n@L\n0.52 0.61 0.70 1/234 5678\n"
    "@C\n4\n@M\nMemTotal:        8000000 kB\nMemAvailable:    6000000 kB\n@D\n"
    "/dev/sda1  41152736 10485760 28551200  27% /\n";

}  // namespace

TEST(ParseServerInfo, ReadsEverySection) {
    const ServerInfo info = parseServerInfo(QString::fromUtf8(kSample));
    EXPECT_EQ(info.hostname, QStringLiteral("web-1"));
    EXPECT_EQ(info.os, QStringLiteral("Debian GNU/Linux 12 (bookworm)"));
    // The fraction is dropped: 90061.42 gives 90061, and the second number on the line is ignored.
    EXPECT_EQ(info.uptimeSeconds, 90061);
    EXPECT_EQ(info.cpus, 4);
    // kB become bytes by a factor of 1024. The LL suffix matters, because 8000000 * 1024 is
    // 8192000000 and does not fit a 32-bit int.
    EXPECT_EQ(info.memTotal, 8000000LL * 1024);
    EXPECT_EQ(info.memAvailable, 6000000LL * 1024);
    // Total and used come from the second and third columns of the disk row. The total is not used
    // plus available: 10485760 + 28551200 is less than 41152736.
    EXPECT_EQ(info.diskTotal, 41152736LL * 1024);
    EXPECT_EQ(info.diskUsed, 10485760LL * 1024);
    // The sample line has five words, and the last two, "1/234" and "5678", must not end up in the
    // list.
    EXPECT_EQ(info.load, (QList<double>{0.52, 0.61, 0.70}));
}

// Whole ServerInfo values are compared, so a bad value that leaks into a neighbouring field fails
// the row as well.
TEST(ParseServerInfo, MissingAndHostileValuesTakeTheDefaults) {
    struct Row {
        const char* text;
        ServerInfo expected;
    };
    // Without a usable load line the parser still yields a list with one zero, not an empty list.
    ServerInfo defaults;
    defaults.load = {0.0};
    // This row mixes CR LF with lone CR line ends. The "2" after "@C" is found only when a lone CR
    // also ends a line, and the blanks around values are trimmed.
    ServerInfo crlf = defaults;
    crlf.hostname = QStringLiteral("b");
    crlf.cpus = 2;
    // A total without an available figure is kept: 1024 kB become 1024 * 1024 bytes, and
    // memAvailable stays at its default.
    ServerInfo noAvailable = defaults;
    noAvailable.memTotal = 1024 * 1024;
    // A word that is no finite number turns into 0.0 but keeps its place, so "x 1.5 inf" becomes
    // 0, 1.5, 0 and the other averages do not shift.
    ServerInfo oddLoad = defaults;
    oddLoad.load = {0.0, 1.5, 0.0};
    // The rows cover unknown markers, "nan", zero and negative counts, and digits beyond 64 bits,
    // which all give the default rather than a wrapped number. A marker counts only at the very
    // start of its line: " @H" with a leading space is plain text.
    const Row rows[] = {
        {"", defaults},
        {"before\n@X\n", defaults},
        {"@H\r\n\r\n  a  \r\n@H\r\nb\r\n@C\r2\r", crlf},  // a repeated marker starts afresh
        {"@U\nnan 1\n@C\n0\n@M\nMemTotal: 99999999999999999999 kB\n@D\n/ x y\n", defaults},
        {"@U\n-5\n@C\n-3\n@D\n/dev/x 99999999999999999999999 -1\n", defaults},
        {"@M\nMemTotal: 1024 kB\n", noAvailable},
        {"@L\nx 1.5 inf\n", oddLoad},
        {" @H\nnot a marker\n", defaults},
    };
    for (const Row& row : rows) {
        const ServerInfo info = parseServerInfo(QString::fromUtf8(row.text));
        EXPECT_EQ(info, row.expected) << row.text;
    }
}

// A very long line must not hide the sections after it, and repeated sections must not add up:
// 20000 times "MemTotal: 1 kB" is still 1024 bytes.
TEST(ParseServerInfo, BoundedOnHugeInput) {
    QString text = QStringLiteral("@H\n") + QString(200000, u'x') + QStringLiteral("\n@C\n8\n");
    for (int i = 0; i < 20000; ++i) text += QStringLiteral("@M\nMemTotal: 1 kB\n");
    const ServerInfo info = parseServerInfo(text);
    EXPECT_EQ(info.cpus, 8);
    EXPECT_EQ(info.memTotal, 1024);
    // The length is checked on the text made ready for display, which is cut to 200 characters,
    // and not on the parsed field itself.
    EXPECT_EQ(displayableServerText(info.hostname).size(), 200);
}

TEST(ServerInfoLines, ShowTheValuesAsThePartSays) {
    const ServerInfo info = parseServerInfo(QString::fromUtf8(kSample));
    const ServerInfoLines lines = serverInfoLines(info, englishTexts());
    // 90061 seconds are one day (86400) plus 3661 seconds, hence one hour. The remaining minute is
    // not shown beside days.
    EXPECT_EQ(lines.uptime, QStringLiteral("up 1 d 1 h"));
    EXPECT_EQ(lines.load, QStringLiteral("0.52 0.61 0.70 · 4 CPU"));
    // The bar takes the first load average per processor: 0.52 / 4 = 0.13.
    EXPECT_DOUBLE_EQ(lines.loadValue, 0.13);
    EXPECT_EQ(lines.memory, QStringLiteral("1.9 GB / 7.6 GB"));
    // The bar shows the used share, (8000000 - 6000000) / 8000000 = 0.25. The text counts in units
    // of 1024: 2000000 kB / 1048576 is 1.9 GB.
    EXPECT_DOUBLE_EQ(lines.memoryValue, 0.25);
    EXPECT_EQ(lines.disk, QStringLiteral("10.0 GB / 39.2 GB"));
    // The decimal separator follows the language, a comma in Polish.
    EXPECT_EQ(serverInfoLines(info, polishTexts()).load, QStringLiteral("0,52 0,61 0,70 · 4 CPU"));

    ServerInfo noAvailable = info;
    noAvailable.memAvailable = 0;  // no "MemAvailable:" line: all of it counts as used
    EXPECT_DOUBLE_EQ(serverInfoLines(noAvailable, englishTexts()).memoryValue, 1.0);
    ServerInfo overloaded = info;
    // 40.0 on 4 processors would be 10, so the bar value is capped at 1.0. With a disk total of
    // zero there is nothing to divide by, and the bar must stay at 0.0.
    overloaded.load = {40.0, 1.0, 1.0};
    overloaded.diskTotal = 0;
    EXPECT_DOUBLE_EQ(serverInfoLines(overloaded, englishTexts()).loadValue, 1.0);
    EXPECT_DOUBLE_EQ(serverInfoLines(overloaded, englishTexts()).diskValue, 0.0);
}

TEST(ServerInfoLines, ServerTextLosesControlAndBidiCharacters) {
    ServerInfo info;
    // Just the control character itself goes: ESC is removed while the printable "[31m" behind it
    // stays. U+202E, U+2066 and U+200F change the text direction and could make a name read
    // differently from what it holds; U+0085 is a control character above the ASCII range.
    info.hostname = QStringLiteral("evil\x1b[31m\u202Egnp.exe\u2066\x07");
    info.os = QStringLiteral("Linux\u200F\u0085 box");
    const ServerInfoLines lines = serverInfoLines(info, englishTexts());
    EXPECT_EQ(lines.hostname, QStringLiteral("evil[31mgnp.exe"));
    EXPECT_EQ(lines.os, QStringLiteral("Linux box"));
}

TEST(ServerInfoCommand, RunsUnderShWithItsOwnQuoting) {
    // A single quote cannot be escaped inside single quotes, so the quoting closes the string,
    // adds \' and opens it again.
    EXPECT_EQ(shQuote(QStringLiteral("it's")), QStringLiteral("'it'\\''s'"));
    const QString command = serverInfoCommand();
    EXPECT_TRUE(command.startsWith(QStringLiteral("sh -c '")));
    // Nothing that fish or csh would read differently inside single quotes.
    const QString script = serverInfoScript();
    // For instance, csh expands "!" even inside single quotes, and fish treats a backslash before
    // a quote as an escape there. A script without these characters needs no escaping within the
    // quotes.
    for (QChar c : {u'\'', u'\\', u'!', u'\n'}) EXPECT_FALSE(script.contains(c)) << QString(c).toStdString();
}

// A system whose os-release names no PRETTY_NAME falls back to uname -sr.
TEST(ServerInfoCommand, EmptyPrettyNameFallsBackToUname) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a private mount";
    TempDir dir;
    writeFile(dir.file(QStringLiteral("os-release")), "NAME=Odd\nPRETTY_NAME=\"\"\n");
    // The bind mount lives in the mount namespace that unshare creates, so the machine's own
    // os-release is not replaced. The second "sh" fills $0, which makes the file $1 and the script
    // $2; passed as an argument, the script needs no further quoting.
    const ProcessResult result = runProcess(
        QStringLiteral("unshare"),
        {"-m", "sh", "-c", "mount --bind \"$1\" /etc/os-release && exec sh -c \"$2\"", "sh",
         dir.file(QStringLiteral("os-release")), serverInfoScript()});
    // "&&" keeps the script from running after a failed mount, so a nonzero exit code covers both
    // steps and the real os-release is never compared by mistake.
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    const QString uname = runProcess(QStringLiteral("uname"), {"-sr"}).out.trimmed();
    EXPECT_EQ(parseServerInfo(result.out).os, uname);
}

namespace {

class ServerInfoTest : public WorkspaceTest {
protected:
    // A local user the test sshd lets in with the device key, with `shell` as login shell.
    static bool ensureUser(const QString& name, const QString& shell) {
        // A nonzero exit code from id means that the account does not exist yet. usermod then runs
        // for new and existing accounts alike, so one left by an earlier run also gets the wanted
        // shell.
        if (runProcess(QStringLiteral("id"), {name}).exitCode != 0 &&
            runProcess(QStringLiteral("useradd"), {"--no-create-home", "--shell", shell, name}).exitCode != 0)
            return false;
        // "*": no password, and not locked (sshd without PAM refuses locked accounts).
        return runProcess(QStringLiteral("usermod"), {"--shell", shell, "--password", "*", name}).exitCode == 0;
    }

    // Opens a connection of its own with just the user replaced. The result is held in a local so
    // that the client is closed after the fetch has finished.
    ServerInfo fetchAs(const Sshd& sshd, const QString& user) {
        ConnectOptions options = optionsFor(sshd);
        options.user = user;
        std::shared_ptr<SshClient> client = waitFor(connectSsh(std::move(options))).client;
        ServerInfo info = waitFor(fetchServerInfo(client));
        client->close();
        return info;
    }
};

}  // namespace

// A login shell that is not POSIX once turned the command into something else entirely.
TEST_F(ServerInfoTest, SameValuesUnderShAndUnderFish) {
    if (!QFile::exists(QStringLiteral("/usr/bin/fish"))) GTEST_SKIP() << "needs fish";
    ASSERT_TRUE(ensureUser(QStringLiteral("ostrelinfosh"), QStringLiteral("/bin/sh")));
    ASSERT_TRUE(ensureUser(QStringLiteral("ostrelinfofish"), QStringLiteral("/usr/bin/fish")));
    Sshd* sshd = startSshd();
    // The server's folder is root's alone: let the two users read their authorized keys.
    for (const QString& path : {sshd->dir(), sshd->home()})
        QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOther | QFile::ReadOther);
    const QString keys = sshd->dir() + QStringLiteral("/authorized_keys");
    // setPermissions replaces the whole set, so the present bits are read first and the new one is
    // added to them.
    QFile::setPermissions(keys, QFile::permissions(keys) | QFile::ReadOther);
    const ServerInfo sh = fetchAs(*sshd, QStringLiteral("ostrelinfosh"));
    const ServerInfo fish = fetchAs(*sshd, QStringLiteral("ostrelinfofish"));
    // The test sshd runs on this machine, so the local host name is the expected answer.
    EXPECT_EQ(sh.hostname, QSysInfo::machineHostName());
    EXPECT_FALSE(sh.os.isEmpty());
    EXPECT_GT(sh.uptimeSeconds, 0);
    EXPECT_GT(sh.memTotal, 0);
    EXPECT_GT(sh.diskTotal, 0);
    EXPECT_EQ(sh.load.size(), 3);
    // Values that hold still between the two fetches must match exactly. Load averages may move,
    // so just their number is compared, and the uptime may differ by 30 seconds.
    EXPECT_EQ(fish.hostname, sh.hostname);
    EXPECT_EQ(fish.os, sh.os);
    EXPECT_EQ(fish.cpus, sh.cpus);
    EXPECT_EQ(fish.memTotal, sh.memTotal);
    EXPECT_EQ(fish.diskTotal, sh.diskTotal);
    EXPECT_EQ(fish.load.size(), 3);
    EXPECT_NEAR(static_cast<double>(fish.uptimeSeconds), static_cast<double>(sh.uptimeSeconds), 30);
}

TEST_F(ServerInfoTest, DialogShowsTheServerLightAndDark) {
    Sshd* sshd = startSshd();
    HostPtr host = hostFor(*sshd, "info-box", SessionMode::plain);
    host->fingerprint = sshd->hostFingerprint();
    waitFor(state->addAll({host}));
    TerminalScreen* screen = open(TerminalTarget(host));
    ASSERT_TRUE(waitUntil([&] { return screen->linkState() == LinkState::connected; }));
    screen->openServerInfo();
    QDialog* dialog = waitForDialog(QStringLiteral("serverInfoDialog"));
    ASSERT_TRUE(dialog);
    // The dialog can be open before the values have arrived. The lookups below use their labels
    // without a null check, so this wait has to come first.
    ASSERT_TRUE(waitUntil([&] { return dialog->findChild<QLabel*>(QStringLiteral("infoHostname")) != nullptr; }));
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("infoHostname"))->text(), QSysInfo::machineHostName());
    const QString load = dialog->findChild<QLabel*>(QStringLiteral("infoLoad"))->text();
    EXPECT_TRUE(load.startsWith(QStringLiteral("Load — ")) && load.endsWith(QStringLiteral(" CPU"))) << load.toStdString();
    EXPECT_TRUE(dialog->findChild<QLabel*>(QStringLiteral("infoUptime"))->text().startsWith(QStringLiteral("up ")));
    EXPECT_FALSE(dialog->findChild<QProgressBar*>(QStringLiteral("infoSpinner"))->isVisible());
    screenshots(*state, *dialog, QStringLiteral("server-info"), [&] { applyAppTheme(state->settings()); });
    applyAppTheme(state->settings());
    // The pointer turns null if closing deletes the dialog, so the wait accepts a deleted dialog
    // as well as a hidden one.
    QPointer<QDialog> shown(dialog);
    findButton(*dialog, texts().closeAction())->click();
    EXPECT_TRUE(waitUntil([&] { return !shown || !shown->isVisible(); }));
}
