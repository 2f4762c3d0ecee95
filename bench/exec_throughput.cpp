// MB/s of 500 MB through an exec channel (`head -c` on the server), for us and for
// OpenSSH's `ssh host head -c … >/dev/null`, directly and through one jump host.

#include <QCoreApplication>
#include <QProcess>
#include <QThread>

#include "bench_support.h"
#include "core/ssh/ssh_channel.h"
#include "core/ssh/ssh_client.h"
#include "ssh_bench_setup.h"
#include "support/test_support.h"

using namespace ostrel;
using namespace ostrel::bench;

namespace {

constexpr qint64 kBytes = 500LL * 1000 * 1000;
const QString kCommand = QStringLiteral("head -c %1 /dev/zero").arg(kBytes);

// Returns MB/s, or -1 if the byte count is not exactly kBytes. Login is left out of the time, but
// opening the channel is in it: 500 MB in 2 s gives 250.
double ours(const SshBenchSetup& setup, bool throughJump) {
    Connected connected = test::waitFor(connectSsh(setup.options(throughJump)));
    QElapsedTimer timer;
    timer.start();
    auto channel = test::waitFor(connected.client->openExec(kCommand));
    qint64 received = 0;
    Promise<void> done;
    QObject::connect(channel.get(), &SshChannel::stdoutData,
                     [&](const QByteArray& d) { received += d.size(); });
    QObject::connect(channel.get(), &SshChannel::closed,
                     [done](const QString&) { done.resolve(); });
    // Both handlers are connected before the command starts, so no output or close can slip past
    // them.
    channel->start();
    test::waitFor(done.task(), std::chrono::minutes(5));
    const double seconds = elapsedMs(timer) / 1000;
    connected.client->close();
    return received == kBytes ? kBytes / 1e6 / seconds : -1;
}

// Returns MB/s, or -1 on a non-zero exit. The remote shell blocks in `read` until it gets a line,
// and output goes straight to the null device, so this process never handles the data.
double peer(const SshBenchSetup& setup, bool throughJump) {
    QProcess ssh;
    ssh.setStandardOutputFile(QProcess::nullDevice());
    // The connection is made before timing starts: `read` waits for our go.
    ssh.start(QStringLiteral("ssh"),
              {QStringLiteral("-F"), setup.sshConfig,
               throughJump ? QStringLiteral("jumped") : QStringLiteral("target"),
               QStringLiteral("read go; ") + kCommand});
    ssh.waitForStarted();
    QThread::msleep(1500);  // long enough to log in
    QElapsedTimer timer;
    timer.start();
    ssh.write("go\n");
    // The limit is five minutes, the same as for our own run. The time ends when ssh exits, not at
    // the last byte.
    ssh.waitForFinished(300000);
    const double seconds = elapsedMs(timer) / 1000;
    return ssh.exitCode() == 0 ? kBytes / 1e6 / seconds : -1;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    SshBenchSetup setup;
    if (!test::Sshd::canRun() || !setup.start()) {
        std::fprintf(stderr, "needs root and a working sshd\n");
        return 1;
    }
    // Without an argument there are 3 runs; text that is not a number parses as 0 and is raised to
    // 1.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    double oursMedian[2], peerMedian[2];
    for (bool jump : {false, true}) {
        std::vector<double> a, b;
        // The two sides alternate, so a slow drift in the machine's load touches both.
        for (int i = 0; i < runs; ++i) {
            a.push_back(ours(setup, jump));
            b.push_back(peer(setup, jump));
            // A failed run ends the program, because a -1 among the samples would shift the median
            // unnoticed: -1, 240, 250 would still report 240.
            if (a.back() < 0 || b.back() < 0) {
                std::fprintf(stderr, "a run failed\n");
                return 1;
            }
        }
        // The bool serves as the index: 0 is direct, 1 is through the jump host.
        oursMedian[jump] = median(a);
        peerMedian[jump] = median(b);
        std::printf("%s: ours=%.1fMB/s peer=%.1fMB/s ratio=%.2f\n",
                    jump ? "through one jump host" : "direct", oursMedian[jump], peerMedian[jump],
                    oursMedian[jump] / peerMedian[jump]);
    }
    std::printf("runs: %d each, median; 500 MB of `head -c` output read and dropped\n", runs);
    // Only the direct figures make the headline; the jump host result appears just in its own line
    // above.
    headline("exec_throughput", oursMedian[0], peerMedian[0], "MB/s");
    return 0;
}
