// The help page's install commands, copied as a user copies them and run as written, against
// the agent built here laid out as its download site (packaging/agent-site.sh) and served over
// HTTPS from a folder. Only the download base is this test's server instead of ours.

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTest>

#include "support/relay/https_files.h"
#include "support/gui_support.h"
#include "ui/help/agent_help_screen.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Both paths come from build-time macros, which must expand to plain string literals because
// QStringLiteral puts a prefix on its argument.
const QString kAgent = QStringLiteral(OSTREL_AGENT_BINARY);
const QString kSource = QStringLiteral(OSTREL_SOURCE_DIR);

// What the copy button of every command box on the page puts on the clipboard.
QStringList copiedCommands() {
    // The page is never shown. findChildren() searches the whole widget tree, so the boxes are
    // found however deep they sit in the layout.
    AgentHelpScreen page;
    QStringList out;
    for (QFrame* box : page.findChildren<QFrame*>(QStringLiteral("command")))
        out << commandToCopy(box->findChild<QTextEdit*>(QStringLiteral("commandText"))->toPlainText());
    return out;
}

// A shell that dies from a signal gives exit code -1, so it can't pass for a success. The output
// holds both streams in the order they arrived.
struct Shell {
    int exitCode = -1;
    QString output;
};

// `sh -c command` in `dir` as a user whose home is `home`, while the event loop serves the
// downloads. Only the test's authority is trusted for HTTPS.
Shell runAsUser(const QString& command, const QString& home, const QString& dir, const QString& caFile) {
    QProcess shell;
    // A default QProcessEnvironment is empty, so nothing from the test run's own environment leaks
    // in. PATH has no entry under the home, which is why the installer's "is not in your PATH"
    // message can be expected.
    QProcessEnvironment env;
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/local/bin:/usr/bin:/bin"));
    env.insert(QStringLiteral("CURL_CA_BUNDLE"), caFile);
    shell.setProcessEnvironment(env);
    shell.setWorkingDirectory(dir);
    shell.setProcessChannelMode(QProcess::MergedChannels);
    shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    EXPECT_TRUE(shell.waitForStarted());
    // waitForFinished() would block this thread and with it the server, so curl would wait for an
    // answer that can't come. qWaitFor() keeps handling events until the shell ends or a minute
    // has passed.
    const bool ended = QTest::qWaitFor([&] { return shell.state() == QProcess::NotRunning; }, 60000);
    EXPECT_TRUE(ended) << command.toStdString();
    return {shell.exitStatus() == QProcess::NormalExit ? shell.exitCode() : -1,
            QString::fromUtf8(shell.readAll())};
}

// Returns trimmed standard output, or an empty string when the program can't be started.
QString versionOf(const QString& binary) {
    QProcess agent;
    agent.start(binary, {QStringLiteral("--version")});
    agent.waitForFinished(10000);
    return QString::fromUtf8(agent.readAllStandardOutput()).trimmed();
}

// GoogleTest builds a new fixture for each test, so each one has its own site, server and homes,
// and damage done to the site in one test can't reach the other.
class AgentInstall : public ::testing::Test {
protected:
    void SetUp() override {
        utsname machine{};
        ::uname(&machine);
        // GTEST_SKIP returns from SetUp and the test body doesn't run, so nothing uses the still
        // empty files pointer.
        if (QLatin1String(machine.machine) != QLatin1String("x86_64"))
            GTEST_SKIP() << "the site is laid out with this machine's binary as amd64";
        // The server starts on a folder that is still empty, because the layout script needs its
        // base URL as an argument.
        files = std::make_unique<HttpsFiles>(site.path());
        caFile = work.filePath(QStringLiteral("ca.pem"));
        QFile ca(caFile);
        ASSERT_TRUE(ca.open(QIODevice::WriteOnly));
        ca.write(files->caCertificate().toPem());
        // Closing flushes the certificate to disk, where curl, a separate process, reads it.
        ca.close();
        QProcess layout;
        layout.start(QStringLiteral("bash"), {kSource + QStringLiteral("/packaging/agent-site.sh"),
                                              files->baseUrl(), site.path(), kAgent});
        ASSERT_TRUE(layout.waitForFinished(30000));
        ASSERT_EQ(layout.exitCode(), 0) << layout.readAllStandardError().toStdString();
        // replace() changes the string in place, so it works on a copy. Only the base is swapped;
        // the rest of the command stays as the page gives it.
        for (const QString& command : copiedCommands())
            commands << QString(command).replace(agentDownloadBase(), files->baseUrl());
    }

    // Gives the first command that fits. The default suffix is empty and fits every command.
    // Without a match the test is marked failed but goes on with an empty string.
    QString command(const QString& prefix, const QString& suffix = {}) const {
        for (const QString& c : commands)
            if (c.startsWith(prefix) && c.endsWith(suffix)) return c;
        ADD_FAILURE() << "no command " << prefix.toStdString();
        return {};
    }

    // mkpath() also succeeds on an existing folder, so asking twice for the same name returns the
    // same home with its contents.
    QString newHome(const QString& name) const {
        const QString home = work.filePath(name);
        QDir().mkpath(home);
        return home;
    }

    // Members are destroyed in reverse order, so the server goes before the folder it serves is
    // removed.
    QTemporaryDir site, work;
    std::unique_ptr<HttpsFiles> files;
    QString caFile;
    QStringList commands;
};

TEST_F(AgentInstall, UniversalInstallerChecksAndInstallsIntoLocalBin) {
    // The blank after -fsSL keeps out the manual download, which begins with "curl -fsSLo".
    const QString installer = command(QStringLiteral("curl -fsSL "), QStringLiteral("/ostrel-ssh/install.sh | sh"));
    const QString home = newHome(QStringLiteral("alice"));
    const Shell shell = runAsUser(installer, home, home, caFile);
    ASSERT_EQ(shell.exitCode, 0) << shell.output.toStdString();
    const QString installed = home + QStringLiteral("/.local/bin/ostrel-ssh");
    EXPECT_TRUE(QFileInfo(installed).isExecutable());
    EXPECT_EQ(versionOf(installed), versionOf(kAgent));
    EXPECT_TRUE(shell.output.contains(QStringLiteral("is not in your PATH"))) << shell.output.toStdString();
    // Shows that the installer really fetched the sums.
    EXPECT_TRUE(files->requested().contains(QStringLiteral("/ostrel-ssh/latest/SHA256SUMS")));
    // Nothing of the download is left beside it.
    EXPECT_EQ(QDir(home + QStringLiteral("/.local/bin")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("ostrel-ssh")});

    // A binary that does not match its published sum is not installed, and an installed
    // agent is left as it was.
    QFile binary(site.filePath(QStringLiteral("ostrel-ssh/latest/ostrel-ssh-linux-amd64")));
    // The sums were written during SetUp, so the appended bytes make this binary differ from its
    // published sum.
    ASSERT_TRUE(binary.open(QIODevice::Append));
    binary.write("tampered");
    binary.close();
    // bob starts with an empty home and alice still has the agent from above, so hadOne is false,
    // then true.
    for (const QString& user : {QStringLiteral("bob"), QStringLiteral("alice")}) {
        const QString userHome = newHome(user);
        const bool hadOne = QFile::exists(userHome + QStringLiteral("/.local/bin/ostrel-ssh"));
        const Shell refused = runAsUser(installer, userHome, userHome, caFile);
        EXPECT_NE(refused.exitCode, 0);
        EXPECT_TRUE(refused.output.contains(QStringLiteral("checksum mismatch"))) << refused.output.toStdString();
        EXPECT_EQ(QFile::exists(userHome + QStringLiteral("/.local/bin/ostrel-ssh")), hadOne);
        if (hadOne) {
            EXPECT_EQ(versionOf(userHome + QStringLiteral("/.local/bin/ostrel-ssh")), versionOf(kAgent));
        }
    }
}

TEST_F(AgentInstall, ManualDownloadAndMove) {
    const QString home = newHome(QStringLiteral("carol"));
    const QString download = command(QStringLiteral("curl -fsSLo ostrel-ssh "));
    EXPECT_TRUE(download.endsWith(QStringLiteral("/ostrel-ssh-linux-amd64"))) << download.toStdString();
    const QString move = command(QStringLiteral("chmod +x ostrel-ssh"));
    // The second step works on the file the first one leaves in the working directory, so both run
    // in the same folder and in this order.
    for (const QString& step : {download, move}) {
        const Shell shell = runAsUser(step, home, home, caFile);
        ASSERT_EQ(shell.exitCode, 0) << step.toStdString() << "\n" << shell.output.toStdString();
    }
    EXPECT_EQ(versionOf(home + QStringLiteral("/.local/bin/ostrel-ssh")), versionOf(kAgent));
}

}  // namespace
