// Installing a device key on a real sshd: the plain script's file handling, the agent's
// answers (with the agent stand-in), the line the real agent keeps and its revoke, and the
// remote-command runner's limits.

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include "core/devicekeys/device_key_install.h"
#include "devicekeys/offer_support.h"
#include "ssh/ssh_test_support.h"
#include "support/fake_clock.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {

// The fixture runs installs against a real sshd and judges them from two sides: install() flattens
// the outcome to one string that the case tables can compare, and keysFile() lets a test read the
// server's file straight from disk, so the check does not lean on the SSH client under test. Each
// test gets its own fixture object, and within one test every install sends the same offer, which
// is why a repeat must find the key already there.
class DeviceKeyInstallTest : public SshTest {
protected:
    QString keysFile(const Sshd& sshd) const {
        return sshd.home() + QStringLiteral("/.ssh/authorized_keys");
    }

    // Only the mode varies. Port and fingerprint stay unset because the connection is already open
    // when this host is handed over.
    Host hostOf(SessionMode mode) const {
        Host host({QStringLiteral("127.0.0.1")}, QStringLiteral("test"), Sshd::keyUser());
        host.mode = mode;
        return host;
    }

    // The error text of an installation, "ok" when it worked.
    std::string install(const std::shared_ptr<SshClient>& client, SessionMode mode) {
        // Only InstallFailed becomes text. Any other exception leaves the helper and fails the
        // test, so it can't be mistaken for an expected outcome.
        try {
            waitFor(installDeviceKey(client, hostOf(mode), offer));
            return "ok";
        } catch (const InstallFailed& e) {
            return e.error.toStdString();
        }
    }

    const DeviceOffer offer = makeOffer();
    // Tag and date change from run to run, so the line is matched by form. The name holds a
    // literal $(id): had a shell run it, the user's ids would stand there and the match would
    // fail. Without the multiline option the anchors span the whole text, so a second line in it
    // fails too.
    const QRegularExpression deviceLine{
        QStringLiteral("^ssh-ed25519 \\S+ ostrel-ssh-device:[0-9a-f]{8} name=\"Anna \\$\\(id\\) "
                       "laptop\" platform=linux "
                       "added=\\d{4}-\\d{2}-\\d{2}$")};
};

}  // namespace

// Missing ~/.ssh: both are made owner-only; the line lands alone. A second run finds the key
// and leaves the file as it was.
TEST_F(DeviceKeyInstallTest, PlainMethodMakesTheFileOnceAndKnowsTheKeyAfterwards) {
    Sshd* sshd = startSshd();
    auto client = connect(*sshd);
    // The folder goes only after connect(), under a session that is already logged in.
    QDir(sshd->home() + QStringLiteral("/.ssh")).removeRecursively();

    // The script is fed to `sh -s` directly because install() returns "ok" both for a new line and
    // for a key already present; only the raw output tells "ok" from "exists".
    const RemoteResult first =
        waitFor(runRemote(client, QStringLiteral("sh -s"), plainAddScript(offer)));
    EXPECT_EQ(first.exitStatus, 0);
    EXPECT_EQ(first.output, QStringLiteral("ok\n"));
    const std::string written = readFile(keysFile(*sshd));
    EXPECT_TRUE(deviceLine.match(QString::fromStdString(written).chopped(1)).hasMatch()) << written;
    EXPECT_TRUE(written.ends_with("\n"));
    // Both modes follow from the script's umask 077: touch asks for 0666 and gets 0600, mkdir asks
    // for 0777 and gets 0700.
    EXPECT_EQ(permissionsOf(keysFile(*sshd)), 0600);
    EXPECT_EQ(permissionsOf(sshd->home() + QStringLiteral("/.ssh")), 0700);

    // This script carries a fresh random tag, so even replacing the line instead of leaving it
    // alone would show in the byte comparison below.
    const RemoteResult second =
        waitFor(runRemote(client, QStringLiteral("sh -s"), plainAddScript(offer)));
    EXPECT_EQ(second.exitStatus, 0);
    EXPECT_EQ(second.output, QStringLiteral("exists\n"));
    EXPECT_EQ(readFile(keysFile(*sshd)), written);
    EXPECT_EQ(install(client, SessionMode::plain), "ok");
    EXPECT_EQ(readFile(keysFile(*sshd)), written);
    client->close();
}

// Content already in the file must survive byte for byte, with the new entry on a line of its own.
// The script looks at the last byte: after "other@host" that is "t", so a newline is added first;
// after a final newline the shell's $(...) strips it to nothing and no blank line appears. An
// empty file is skipped by the size check.
TEST_F(DeviceKeyInstallTest, PlainMethodKeepsWhatIsThereAndEndsALastLineFirst) {
    Sshd* sshd = startSshd();
    auto client = connect(*sshd);
    QDir().mkpath(sshd->home() + QStringLiteral("/.ssh"));
    struct Case {
        const char* name;
        std::optional<std::string> before;  // nothing: no file
        std::string kept;                   // what comes before the new line
    };
    const Case cases[] = {
        {"no final newline", "ssh-ed25519 AAAAother other@host",
         "ssh-ed25519 AAAAother other@host\n"},
        {"final newline", "ssh-rsa AAAAB3 a\nssh-ed25519 AAAAx b\n",
         "ssh-rsa AAAAB3 a\nssh-ed25519 AAAAx b\n"},
        {"empty file", "", ""},
        {"missing file", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        // Needed for the missing-file case above all: the file left by the case before it already
        // holds the key, and the script would stop at "exists".
        QFile::remove(keysFile(*sshd));
        if (c.before) writeFile(keysFile(*sshd), *c.before);
        EXPECT_EQ(install(client, SessionMode::plain), "ok") << c.name;
        const std::string after = readFile(keysFile(*sshd));
        // This must be an ASSERT: substr() below throws when the file is shorter than the kept
        // part.
        ASSERT_TRUE(after.starts_with(c.kept)) << c.name << ": " << after;
        // Everything after the kept part has to be exactly one device line with its newline.
        const QString added = QString::fromStdString(after.substr(c.kept.size()));
        EXPECT_TRUE(added.endsWith(u'\n') && deviceLine.match(added.chopped(1)).hasMatch())
            << c.name << ": " << after;
    }
    client->close();
}

// The same key under another comment counts as present.
TEST_F(DeviceKeyInstallTest, PlainMethodFindsTheKeyWhateverItsComment) {
    Sshd* sshd = startSshd();
    auto client = connect(*sshd);
    QDir().mkpath(sshd->home() + QStringLiteral("/.ssh"));
    // The script searches for the key followed by a space, so a comment after it, whatever its
    // text, still counts as a match.
    const std::string before = std::string(kOfferKeyLine) + " added-by-hand\n";
    writeFile(keysFile(*sshd), before);
    EXPECT_EQ(install(client, SessionMode::plain), "ok");
    EXPECT_EQ(readFile(keysFile(*sshd)), before);
    client->close();
}

// A plain file in place of ~/.ssh makes `mkdir -p` fail, and the script leaves with status 3
// before it reaches the append. That status has to show up in the error text.
TEST_F(DeviceKeyInstallTest, PlainMethodThatCannotWriteFailsWithItsStatus) {
    Sshd* sshd = startSshd();
    auto client = connect(*sshd);
    QDir(sshd->home() + QStringLiteral("/.ssh")).removeRecursively();
    writeFile(sshd->home() + QStringLiteral("/.ssh"), "not a folder");
    EXPECT_EQ(install(client, SessionMode::plain), "authorized_keys: exit 3");
    EXPECT_EQ(readFile(sshd->home() + QStringLiteral("/.ssh")), "not a folder");
    client->close();
}

// The agent records the device; what it answers decides, and only a missing or old agent
// falls back to authorized_keys.
TEST_F(DeviceKeyInstallTest, AgentAnswersAndTheFallback) {
    if (Sshd::realAgent()) GTEST_SKIP() << "the stand-in records what it is asked and answers as its knobs say";
    Sshd* sshd = startSshd();
    auto client = connect(*sshd);
    struct Case {
        const char* name;
        bool agentInstalled;
        const char* knob;
        const char* value;
        std::string outcome;
        bool plainLineWritten;
    };
    // Exit 127, the shell's status for a command not found, and exit 2 lead to the fallback; exit
    // 5 or an answer that isn't JSON is reported and writes nothing. The refusal text loses its
    // control characters: U+202E and the escape byte go, while the printable "[2J" after it stays,
    // giving "device limit reached[2J".
    const Case cases[] = {
        {"agent takes it", true, nullptr, nullptr, "ok", false},
        {"agent not installed", false, nullptr, nullptr, "ok", true},
        {"exit 127", true, "devices_exit", "127", "ok", true},
        {"exit 2", true, "devices_exit", "2", "ok", true},
        {"other exit", true, "devices_exit", "5", "agent: exit 5", false},
        {"no JSON, exit 0", true, "devices_output", "done, I think", "agent: exit 0", false},
        {"refusal", true, "devices_error", "device limit \u202ereached\x1b[2J",
         "device limit reached[2J", false},
        {"refusal without text", true, "devices_output", "{\"ok\":false}", "agent refused", false},
        {"chatty on stderr", true, "devices_stderr", "3000000", "ok", false},
    };
    for (const Case& c : cases) {
        // Each case starts without the traces of the one before: a line from an earlier fallback
        // would spoil the keys check, an old record the exact comparison, and an old knob the
        // answer.
        QDir(sshd->home() + QStringLiteral("/.ssh")).removeRecursively();
        QFile::remove(sshd->home() + QStringLiteral("/.ostrel-standin/devices.jsonl"));
        sshd->clearAgentKnobs();
        if (c.agentInstalled)
            sshd->installAgent();
        else
            sshd->removeAgent();
        // The value is read as UTF-8 because U+202E takes three bytes there; Latin-1 would turn
        // them into three unrelated characters.
        if (c.knob) sshd->setAgentKnob(QString::fromLatin1(c.knob), QString::fromUtf8(c.value));

        EXPECT_EQ(install(client, SessionMode::agent), c.outcome) << c.name;
        const QString keys = QString::fromStdString(readFile(keysFile(*sshd)));
        EXPECT_EQ(keys.contains(QStringLiteral(" ostrel-ssh-device:")), c.plainLineWritten)
            << c.name << ": " << keys.toStdString();
        // This holds for the fallback cases with exit 127 and 2 as well: the agent is asked first
        // and authorized_keys is touched only after its answer.
        if (c.agentInstalled) {
            // What the agent was asked, word for word as the shell split it.
            const std::string recorded =
                readFile(sshd->home() + QStringLiteral("/.ostrel-standin/devices.jsonl"));
            EXPECT_EQ(
                recorded,
                "{\"command\":\"add\",\"key\":\"" + std::string(kOfferKeyLine) +
                    "\",\"name\":\"Anna $(id) laptop\",\"platform\":\"linux\",\"json\":true}\n")
                << c.name;
        }
    }
    client->close();
}

// The real agent keeps the device on a line of its own that `ostrel-ssh devices` lists and
// `ostrel-ssh revoke` takes out again; the same key sent twice changes nothing.
TEST_F(DeviceKeyInstallTest, TheAgentListsTheDeviceAndRevokeTakesItsLineOut) {
    if (!Sshd::realAgent()) GTEST_SKIP() << "the stand-in keeps no list of devices";
    Sshd* sshd = startSshd();
    sshd->installAgent();
    auto client = connect(*sshd);
    // The same PATH prefix as in the add command, so these calls find the agent that the install
    // talked to.
    const QString agent = QStringLiteral("env PATH=\"$HOME/.local/bin:$PATH\" ostrel-ssh ");
    // Output that doesn't parse becomes an empty array, just like a list without devices. The
    // status check inside keeps a failed command from passing as "no devices" after the revoke.
    const auto listed = [&] {
        const RemoteResult result = waitFor(runRemote(client, agent + QStringLiteral("devices --json")));
        EXPECT_EQ(result.exitStatus, 0) << result.output.toStdString();
        return QJsonDocument::fromJson(result.output.toUtf8()).object().value(QStringLiteral("devices")).toArray();
    };

    EXPECT_EQ(install(client, SessionMode::agent), "ok");
    const std::string keys = readFile(keysFile(*sshd));
    // The key is escaped because base64 may contain "+", which is a quantifier in a pattern.
    // Multiline anchors let the agent's line stand anywhere among others in the file.
    const QRegularExpression agentLine(
        QStringLiteral("^") + QRegularExpression::escape(QString::fromLatin1(kOfferKeyLine)) +
            QStringLiteral(" ostrel-ssh-agent:([0-9a-f]{12}) name=\"Anna \\$\\(id\\) laptop\" platform=linux "
                           "added=\\d{4}-\\d{2}-\\d{2}$"),
        QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = agentLine.match(QString::fromStdString(keys));
    ASSERT_TRUE(match.hasMatch()) << keys;
    EXPECT_EQ(keys.find(" ostrel-ssh-device:"), std::string::npos) << keys;
    const QString id = match.captured(1);

    const QJsonArray devices = listed();
    ASSERT_EQ(devices.size(), 1) << keys;
    EXPECT_EQ(devices[0][QStringLiteral("id")].toString(), id);
    EXPECT_EQ(devices[0][QStringLiteral("name")].toString(), QStringLiteral("Anna $(id) laptop"));
    EXPECT_EQ(devices[0][QStringLiteral("platform")].toString(), QStringLiteral("linux"));

    EXPECT_EQ(install(client, SessionMode::agent), "ok");
    // Equal bytes mean the id and the date stayed too, not just the number of lines.
    EXPECT_EQ(readFile(keysFile(*sshd)), keys);

    // The id needs no quoting: the pattern above let through twelve hex digits and nothing else.
    const RemoteResult revoked = waitFor(runRemote(client, agent + QStringLiteral("revoke ") + id));
    EXPECT_EQ(revoked.exitStatus, 0) << revoked.output.toStdString();
    const std::string after = readFile(keysFile(*sshd));
    // Searches for the key itself rather than the agent's tag, so a key left behind under another
    // comment would be noticed.
    EXPECT_EQ(after.find(kOfferKeyLine), std::string::npos) << after;
    EXPECT_TRUE(listed().isEmpty());
    client->close();
}

TEST_F(DeviceKeyInstallTest, RemoteCommandsAndTheirLimits) {
    Sshd* sshd = startSshd();
    auto client = connect(*sshd);
    RemoteLimits small;
    // A small limit puts the edge within easy reach: 1000 characters pass, 1001 fail.
    small.maxOutput = 1000;
    struct Case {
        const char* name;
        QString command;
        std::optional<QString> input;
        std::string outcome;  // "exit N: output", or the error
    };
    // `cat` ends only once its input is closed, so the first case also proves that the runner
    // closes it, and that exit 7 is a result rather than an error. The 3,000,000 bytes on standard
    // error are far above the limit of 1000, yet neither count towards it nor stall the command.
    // Byte 0xFF (octal 377) can't occur in UTF-8.
    const Case cases[] = {
        {"input comes back", QStringLiteral("cat; exit 7"), QStringLiteral("zażółć\n"),
         "exit 7: zażółć\n"},
        {"no input", QStringLiteral("echo hi"), std::nullopt, "exit 0: hi\n"},
        {"standard error is not output",
         QStringLiteral("echo out; echo err >&2; head -c 3000000 /dev/zero >&2"), std::nullopt,
         "exit 0: out\n"},
        {"exactly the limit", QStringLiteral("head -c 1000 /dev/zero | tr '\\0' a"), std::nullopt,
         "exit 0: " + std::string(1000, 'a')},
        {"too long", QStringLiteral("head -c 1001 /dev/zero"), std::nullopt,
         "command output too long"},
        {"not UTF-8", QStringLiteral("printf '\\377'"), std::nullopt,
         "command output is not UTF-8"},
    };
    for (const Case& c : cases) {
        std::string outcome;
        try {
            const RemoteResult result =
                waitFor(runRemote(client, c.command, c.input, Clock::system(), small));
            outcome =
                "exit " + std::to_string(result.exitStatus) + ": " + result.output.toStdString();
        } catch (const std::exception& e) {
            outcome = e.what();
        }
        EXPECT_EQ(outcome, c.outcome) << c.name;
    }
    // The connection outlives every command, also the ones that failed.
    EXPECT_TRUE(client->isOpen());
    EXPECT_EQ(waitFor(runRemote(client, QStringLiteral("echo still"))).output,
              QStringLiteral("still\n"));
    client->close();
}

// The time limits, on a fake clock: a command that never ends its output fails after 20 s;
// one that ends its output but never exits gives its output after 5 more, without a status.
TEST_F(DeviceKeyInstallTest, RemoteCommandTimeLimits) {
    Sshd* sshd = startSshd();
    auto client = connect(*sshd);
    struct Case {
        const char* name;
        const char* command;
        std::string outcome;
        int minSeconds;
    };
    // In the first case `sleep` inherits standard output and holds it open, so the output has no
    // end and "partial" is lost to the timeout. In the second the shell closes both streams before
    // it becomes `sleep`: the output ends, but no status follows, which reads as -1.
    const Case cases[] = {
        {"output never ends", "echo partial; touch \"$HOME/started\"; exec sleep 9",
         "Remote command timed out", 20},
        {"no exit", "echo hi; exec >&- 2>&-; touch \"$HOME/started\"; exec sleep 9",
         "exit -1: hi\n", 5},
    };
    for (const Case& c : cases) {
        FakeClock clock;
        QFile::remove(sshd->home() + QStringLiteral("/started"));
        Task<RemoteResult> running =
            runRemote(client, QString::fromUtf8(c.command), std::nullopt, clock);
        // Fake time may only start once the command has got as far as its marker file; otherwise a
        // slow start would use up the limit.
        ASSERT_TRUE(waitUntil([&] {
            return QFile::exists(sshd->home() + QStringLiteral("/started"));
        })) << c.name;
        int seconds = 0;
        // One fake second at a time, with a short real wait after each so the task can react
        // before the next. The cap of 30 lies above both limits and ends the loop if neither
        // fires.
        while (!running.isDone() && seconds < 30) {
            clock.advance(std::chrono::seconds(1));
            ++seconds;
            waitUntil([&] { return running.isDone(); }, 20);
        }
        std::string outcome;
        try {
            const RemoteResult result = waitFor(running);
            outcome =
                "exit " + std::to_string(result.exitStatus) + ": " + result.output.toStdString();
        } catch (const std::exception& e) {
            outcome = e.what();
        }
        EXPECT_EQ(outcome, c.outcome) << c.name;
        EXPECT_GE(seconds, c.minSeconds) << c.name;
        // One second of slack: the end of the output may reach the client only after the clock has
        // moved once, so the 5 seconds can end at step 6.
        EXPECT_LE(seconds, c.minSeconds + 1) << c.name;
    }
    client->close();
}
