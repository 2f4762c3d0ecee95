// ostrel-tool's import commands, run as built.

#include <gtest/gtest.h>

#include "core/model/host.h"
#include "import/fixtures.h"
#include "support/run_process.h"
#include "support/test_support.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Runs the built ostrel-tool as a child process and checks what a caller of it sees: the exit
// code, standard output and standard error. A test builds an argument list, passes it through one
// helper to the binary whose path is compiled in, and reads the captured result. The two import
// commands print a JSON object per line, which is parsed back into hosts so that fields are
// compared rather than text. The tests expect 0 for success, 1 for input that cannot be read and 2
// for a bad command line.
ProcessResult tool(const QStringList& arguments) {
    return runProcess(QStringLiteral(OSTREL_TOOL), arguments);
}

// The output ends in a newline, so a plain split would give an empty last piece and the JSON
// parser would be handed nothing; SkipEmptyParts drops it. The order of the lines is kept, which
// the tests need for hosts[0] and hosts[1].
std::vector<Host> hostLines(const QString& out) {
    std::vector<Host> hosts;
    for (const QString& line : out.split(u'\n', Qt::SkipEmptyParts))
        hosts.push_back(
            Host::fromJson(parseJson(line.toStdString(), QStringLiteral("a host line"))));
    return hosts;
}

}  // namespace

TEST(ToolImport, KeyInfoPrintsTypeAndFingerprintOrTheError) {
    TempDir dir;
    const QString right = dir.file(QStringLiteral("right"));
    // The newline after the passphrase is there on purpose: the cases using this file expect
    // success, so the tool must not take the line end as part of the passphrase.
    writeFile(right, kFixturePassphrase.toStdString() + "\n");
    const QString wrong = dir.file(QStringLiteral("wrong"));
    writeFile(wrong, "nope");
    const struct {
        const char* file;
        QString passphraseFile;
        int exitCode;
        const char* out;
    } cases[] = {
        {"ossh-ed25519", {}, 0, "ssh-ed25519 SHA256:hq+1LgBwy7wyuLc2T43FnVb9b5AG7DjnNcSm/TQcNkU"},
        {"ossh-ed25519-enc-gcm", right, 0,
         "ssh-ed25519 SHA256:ZF2xpfgI2aBlMCb6dp8uRATmM+4JQ6NcjagnN+zsjRA"},
        {"ppk3-p521-enc.ppk", right, 0,
         "ecdsa-sha2-nistp521 SHA256:sFexK3fmNjE00QVUpekhhVT8hX6n5RupSQV9PIMvgo8"},
        {"pkcs8-rsa-enc", right, 0, "ssh-rsa SHA256:u6R4lqGZs1fT7kwyF12XF9FVFXI6XwOayirnRjVQkk0"},
        {"ppk3-p521-enc.ppk", {}, 1, "Passphrase required"},
        {"ossh-rsa-enc", wrong, 1, "Wrong passphrase"},
        {"ppk3-dsa.ppk", {}, 1, "Unsupported key file: key type ssh-dss"},
        {"no-such-file", {}, 1, "could not read no-such-file: no such file"},
    };
    for (const auto& c : cases) {
        QStringList arguments{QStringLiteral("key-info"), importData(QString::fromLatin1(c.file))};
        // A case with {} leaves the option out altogether. That is how ppk3-p521-enc.ppk gives
        // "Passphrase required", while a file with the wrong text gives "Wrong passphrase".
        if (!c.passphraseFile.isEmpty())
            arguments << QStringLiteral("--passphrase-file") << c.passphraseFile;
        const ProcessResult result = tool(arguments);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.file;
        // key-info puts its errors on standard output too, so one column holds either result. The
        // whole output is compared, with exactly one newline at its end.
        EXPECT_EQ(result.out, QString::fromUtf8(c.out) + u'\n') << c.file;
    }
    EXPECT_EQ(tool({QStringLiteral("key-info"), right, QStringLiteral("--passphrase")}).exitCode,
              2);
}

TEST(ToolImport, ImportPuttyRegPrintsTheHostsAsJsonLines) {
    const ProcessResult result =
        tool({QStringLiteral("import-putty-reg"), importData(QStringLiteral("putty-utf16.reg"))});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    const auto hosts = hostLines(result.out);
    // Fatal, since the lines below index both hosts.
    ASSERT_EQ(hosts.size(), 2u);
    EXPECT_EQ(hosts[0].name, QStringLiteral("My Server"));
    EXPECT_EQ(hosts[0].port, 8080);
    EXPECT_EQ(hosts[0].forwards.size(), 4u);
    // The jump host is printed as a host of its own, after the session that uses it, and the two
    // are tied by id.
    EXPECT_EQ(hosts[0].jumpHostId, hosts[1].id);
    EXPECT_EQ(hosts[1].name, QStringLiteral("ops@gw:2222"));

    const ProcessResult bad =
        tool({QStringLiteral("import-putty-reg"), importData(QStringLiteral("putty-badkind.reg"))});
    EXPECT_EQ(bad.exitCode, 1);
    // One unreadable value fails the whole import: no hosts are printed, and the reason goes to
    // standard error.
    EXPECT_TRUE(bad.out.isEmpty());
    EXPECT_TRUE(bad.err.contains(QStringLiteral("“Bad Port”: the value PortNumber cannot be read")))
        << bad.err.toStdString();
}

TEST(ToolImport, ImportSshConfigPrintsTheHostsAsJsonLines) {
    TempDir dir;
    const QString config = dir.file(QStringLiteral("config"));
    writeFile(config,
              "Host web\n  HostName web.example\n  User deploy\n  ProxyJump gw\n"
              "  LocalForward 8080 localhost:80\nHost gw\n  HostName gw.example\n  Port 2222\n");
    const ProcessResult result = tool({QStringLiteral("import-ssh-config"), config});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    const auto hosts = hostLines(result.out);
    ASSERT_EQ(hosts.size(), 2u);
    EXPECT_EQ(hosts[0].name, QStringLiteral("web"));
    EXPECT_EQ(hosts[0].user, QStringLiteral("deploy"));
    // web names gw before the file has defined it, so the link can only be made once both blocks
    // are known.
    EXPECT_EQ(hosts[0].jumpHostId, hosts[1].id);
    EXPECT_EQ(hosts[0].forwards.size(), 1u);
    EXPECT_EQ(hosts[1].addresses, QStringList{QStringLiteral("gw.example")});
    EXPECT_EQ(hosts[1].port, 2222);

    EXPECT_EQ(
        tool({QStringLiteral("import-ssh-config"), dir.file(QStringLiteral("none"))}).exitCode, 1);
    const ProcessResult help = tool({QStringLiteral("--help")});
    for (const char* usage :
         {"import-ssh-config FILE", "import-putty-reg FILE", "key-info FILE [--passphrase-file F]"})
        EXPECT_TRUE(help.out.contains(QString::fromUtf8(usage))) << usage;
}
