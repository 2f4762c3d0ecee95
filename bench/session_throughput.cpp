// MB/s of 200 MB of text streamed through an AgentSession (agent stand-in, on a
// pseudo-terminal) and a PlainSession (login shell on a pseudo-terminal), next to OpenSSH
// `ssh host cat file >/dev/null` on the same server in the same run — with and without a
// pseudo-terminal (-tt), since a terminal on the server caps what any client can get.
// Every figure is the file's size over the time it took to arrive.

#include <QCoreApplication>
#include <QThread>
#include <QFile>
#include <QProcess>

#include "bench_support.h"
#include "core/session/agent_session.h"
#include "core/session/plain_session.h"
#include "ssh_bench_setup.h"
#include "support/test_support.h"

using namespace ostrel;
using namespace ostrel::bench;

namespace {

constexpr qint64 kBytes = 200LL * 1000 * 1000;

Task<std::shared_ptr<SshClient>> connectClient(ConnectOptions options) {
    Connected connected = co_await connectSsh(std::move(options));
    co_return connected.client;
}

// Runs `session` until it ends after `go` is typed; gives MB/s of the file's size over the
// time it took, as for the peer (what arrives is larger: the terminal adds a CR to each
// line), or -1 if less than the file arrived.
double stream(SessionBase& session, const QByteArray& go) {
    qint64 received = 0;
    QObject::connect(&session, &SessionBase::output, [&](const QByteArray& chunk, bool) { received += chunk.size(); });
    session.start();
    test::waitFor(test::waitUntilTask([&] { return session.state() == LinkState::connected; }));
    QThread::msleep(200);
    QCoreApplication::processEvents();
    received = 0;
    QElapsedTimer timer;
    timer.start();
    session.write(go);
    test::waitFor(test::waitUntilTask([&] { return session.state() == LinkState::ended; }), std::chrono::minutes(5));
    const double seconds = elapsedMs(timer) / 1000;
    return received >= kBytes ? kBytes / 1e6 / seconds : -1;
}

double peer(const SshBenchSetup& setup, const QString& file, bool terminal) {
    QProcess ssh;
    ssh.setStandardOutputFile(QProcess::nullDevice());
    QStringList arguments{QStringLiteral("-F"), setup.sshConfig};
    if (terminal) arguments << QStringLiteral("-tt");
    arguments << QStringLiteral("target") << QStringLiteral("stty -echo 2>/dev/null; read go; cat ") + file;
    ssh.start(QStringLiteral("ssh"), arguments);
    ssh.waitForStarted();
    QThread::msleep(1500);
    QElapsedTimer timer;
    timer.start();
    ssh.write("go\n");
    ssh.waitForFinished(300000);
    const double seconds = elapsedMs(timer) / 1000;
    return ssh.exitStatus() == QProcess::NormalExit && ssh.exitCode() == 0 ? kBytes / 1e6 / seconds : -1;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    SshBenchSetup setup;
    if (!test::Sshd::canRun() || !setup.start()) {
        std::fprintf(stderr, "needs root and a working sshd\n");
        return 1;
    }
    setup.target->installAgent();
    const QString file = setup.target->home() + QStringLiteral("/stream.txt");
    {
        QFile out(file);
        out.open(QIODevice::WriteOnly);
        const QByteArray line = QByteArray(99, 'x') + '\n';  // text: a terminal passes it unchanged but for CR
        QByteArray block;
        for (int i = 0; i < 10000; ++i) block += line;
        for (qint64 written = 0; written < kBytes; written += block.size()) out.write(block);
    }
    const ConnectOptions options = setup.options(false);
    auto connect = [options] { return connectClient(options); };
    SessionNotices notices;

    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    std::vector<double> agent, plain, ssh, sshTerminal;
    for (int i = 0; i < runs; ++i) {
        AgentSessionOptions agentOptions;
        agentOptions.deviceId = QStringLiteral("benchbenchbe");
        agentOptions.cmd = QStringLiteral("stty -echo; read go; cat ") + file;
        auto agentSession = AgentSession::create(connect, notices, agentOptions);
        agent.push_back(stream(*agentSession, "go\r"));
        auto plainSession = PlainSession::create(connect, notices, false);
        plain.push_back(stream(*plainSession, ("stty -echo; cat " + file + "; exit\r").toUtf8()));
        ssh.push_back(peer(setup, file, false));
        sshTerminal.push_back(peer(setup, file, true));
        for (const auto* figures : {&agent, &plain, &ssh, &sshTerminal}) {
            if (figures->back() < 0) {
                std::fprintf(stderr, "a run did not deliver the whole file\n");
                return 1;
            }
        }
    }
    std::printf("medians of %d: agent session %.1fMB/s, plain session %.1fMB/s, ssh cat %.1fMB/s, ssh -tt cat %.1fMB/s\n",
                runs, median(agent), median(plain), median(ssh), median(sshTerminal));
    std::printf("against ssh cat without a terminal: agent ratio=%.2f, plain ratio=%.2f\n", median(agent) / median(ssh),
                median(plain) / median(ssh));
    std::printf("plain_session_throughput: ours=%.1fMB/s peer=%.1fMB/s ratio=%.2f\n", median(plain),
                median(sshTerminal), median(plain) / median(sshTerminal));
    headline("session_throughput", median(agent), median(sshTerminal), "MB/s");
    return 0;
}
