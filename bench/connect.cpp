// Median time to an authenticated client and a finished `true`, for us and for OpenSSH's
// `ssh … true`, directly and through one jump host, against the same throwaway sshd.

#include <QCoreApplication>
#include <QProcess>

#include "bench_support.h"
#include "core/ssh/ssh_client.h"
#include "ssh_bench_setup.h"
#include "support/test_support.h"

using namespace ostrel;
using namespace ostrel::bench;

namespace {

double ours(const SshBenchSetup& setup, bool throughJump) {
    QElapsedTimer timer;
    timer.start();
    Connected connected = test::waitFor(connectSsh(setup.options(throughJump)));
    ExecResult result = test::waitFor(runCommand(connected.client, QStringLiteral("true")));
    const double ms = elapsedMs(timer);
    connected.client->close();
    return result.exitStatus == 0 ? ms : -1;
}

double peer(const SshBenchSetup& setup, bool throughJump) {
    QElapsedTimer timer;
    timer.start();
    QProcess ssh;
    ssh.start(QStringLiteral("ssh"),
              {QStringLiteral("-F"), setup.sshConfig,
               throughJump ? QStringLiteral("jumped") : QStringLiteral("target"),
               QStringLiteral("true")});
    ssh.waitForFinished(60000);
    return ssh.exitCode() == 0 ? elapsedMs(timer) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    SshBenchSetup setup;
    if (!test::Sshd::canRun() || !setup.start()) {
        std::fprintf(stderr, "needs root and a working sshd\n");
        return 1;
    }
    const int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
    double ratios[2] = {0, 0};
    double oursMedian[2], peerMedian[2];
    for (bool jump : {false, true}) {
        std::vector<double> a, b;
        ours(setup, jump);  // warm-up
        peer(setup, jump);
        for (int i = 0; i < runs; ++i) {
            a.push_back(ours(setup, jump));
            b.push_back(peer(setup, jump));
            if (a.back() < 0 || b.back() < 0) {
                std::fprintf(stderr, "a run failed\n");
                return 1;
            }
        }
        oursMedian[jump] = median(a);
        peerMedian[jump] = median(b);
        ratios[jump] = oursMedian[jump] / peerMedian[jump];
        std::printf("%s: ours=%.1fms peer=%.1fms ratio=%.2f\n",
                    jump ? "through one jump host" : "direct", oursMedian[jump], peerMedian[jump],
                    ratios[jump]);
    }
    std::printf("runs: %d each, alternating, median; time to login and a finished `true`\n", runs);
    headline("connect", oursMedian[0] + oursMedian[1], peerMedian[0] + peerMedian[1], "ms");
    return 0;
}
