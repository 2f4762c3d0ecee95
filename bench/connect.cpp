// Median time to an authenticated client and a finished `true`, for us and for OpenSSH's
// `ssh … true`, directly and through one jump host, against the same throwaway sshd.
// OpenSSH runs twice: with curve25519-sha256 on every hop, the key exchange we do (the
// headline), and with its default post-quantum exchange, which we lack and which costs it
// more per hop; that row stays so the difference remains visible.

#include <QCoreApplication>
#include <QFile>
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

// An OpenSSH configuration like the setup's, with the key exchange fixed to ours on every
// hop: ProxyJump's inner ssh reads the same file but not our command line.
QString sameKexConfig(const SshBenchSetup& setup) {
    const QString path = setup.dir.filePath(QStringLiteral("ssh_config_curve25519"));
    QFile base(setup.sshConfig);
    QFile out(path);
    if (!base.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly)) return {};
    out.write("Host *\n  KexAlgorithms curve25519-sha256\n");
    out.write(base.readAll());
    return path;
}

double peer(const QString& config, bool throughJump, bool sameKex) {
    QElapsedTimer timer;
    timer.start();
    QProcess ssh;
    QStringList arguments{QStringLiteral("-F"), config};
    if (sameKex) arguments << QStringLiteral("-o") << QStringLiteral("KexAlgorithms=curve25519-sha256");
    arguments << (throughJump ? QStringLiteral("jumped") : QStringLiteral("target")) << QStringLiteral("true");
    ssh.start(QStringLiteral("ssh"), arguments);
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
    const QString curveConfig = sameKexConfig(setup);
    if (curveConfig.isEmpty()) {
        std::fprintf(stderr, "could not write the ssh configuration\n");
        return 1;
    }
    double oursSum = 0, sameKexSum = 0, defaultKexSum = 0;
    for (bool jump : {false, true}) {
        std::vector<double> a, b, c;
        ours(setup, jump);  // warm-up
        peer(curveConfig, jump, true);
        peer(setup.sshConfig, jump, false);
        for (int i = 0; i < runs; ++i) {
            a.push_back(ours(setup, jump));
            b.push_back(peer(curveConfig, jump, true));
            c.push_back(peer(setup.sshConfig, jump, false));
            if (a.back() < 0 || b.back() < 0 || c.back() < 0) {
                std::fprintf(stderr, "a run failed\n");
                return 1;
            }
        }
        const char* path = jump ? "through one jump host" : "direct";
        std::printf("%s, ssh -o KexAlgorithms=curve25519-sha256: ours=%.1fms peer=%.1fms ratio=%.2f\n", path,
                    median(a), median(b), median(a) / median(b));
        std::printf("%s, ssh default kex (sntrup761x25519): ours=%.1fms peer=%.1fms ratio=%.2f\n", path, median(a),
                    median(c), median(a) / median(c));
        oursSum += median(a);
        sameKexSum += median(b);
        defaultKexSum += median(c);
    }
    std::printf("runs: %d each, alternating, median; time to login and a finished `true`\n", runs);
    std::printf("connect against ssh with its default kex: ours=%.1fms peer=%.1fms ratio=%.2f\n", oursSum,
                defaultKexSum, oursSum / defaultKexSum);
    headline("connect", oursSum, sameKexSum, "ms");
    return 0;
}
