// The server import of a 1 MiB ~/.ssh/config (about 30,000 Host sections with jump lists
// and forwards): ours reads the file once and resolves every alias, then makes the hosts;
// the peer is OpenSSH resolving the same aliases with `ssh -G`, which reads the file once
// per alias as it does for every connection (timed on an even sample of the aliases and
// scaled to all of them). A 1 MiB PuTTY export is printed beside it (no peer).

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <vector>

#include "bench_support.h"
#include "core/import/import_servers.h"
#include "core/import/putty_reg.h"
#include "core/import/ssh_config.h"
#include "import/generated_inputs.h"

using namespace ostrel;

namespace {

constexpr int kRuns = 3;
constexpr int kSampledAliases = 40;

template <class F>
double medianMs(F run) {
    std::vector<double> times;
    for (int i = 0; i < kRuns; ++i) {
        QElapsedTimer timer;
        timer.start();
        run();
        times.push_back(bench::elapsedMs(timer));
    }
    return bench::median(times);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString config = test::largeSshConfig(1024 * 1024);
    const QString reg = test::largePuttyReg(1024 * 1024);
    const QString home = QStringLiteral("/home/bench");

    std::size_t aliases = 0;
    std::size_t hosts = 0;
    const double ours = medianMs([&] {
        const auto servers = parseSshConfig(config, home);
        aliases = servers.size();
        hosts = buildHosts(servers, QStringLiteral("me"), {}, {}, servers).size();
    });
    std::printf("ours: %zu aliases, %zu hosts from %lld bytes in %.1f ms\n", aliases, hosts,
                static_cast<long long>(config.toUtf8().size()), ours);

    std::size_t sessions = 0;
    const double putty = medianMs([&] {
        const auto servers = parsePuttyReg(reg);
        sessions = servers.size();
        buildHosts(servers, QStringLiteral("me"), {}, {}, servers);
    });
    std::printf("ours, PuTTY export: %zu sessions from %lld bytes in %.1f ms\n", sessions,
                static_cast<long long>(reg.toUtf8().size()), putty);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(config.toUtf8()) < 0) return 1;
    file.close();
    const auto servers = parseSshConfig(config, home);
    std::vector<double> each;
    for (int i = 0; i < kSampledAliases; ++i) {
        const QString& alias =
            servers[servers.size() * static_cast<std::size_t>(i) / kSampledAliases].alias;
        QProcess ssh;
        QElapsedTimer timer;
        timer.start();
        ssh.start(QStringLiteral("ssh"), {QStringLiteral("-G"), QStringLiteral("-F"), path, alias});
        if (!ssh.waitForFinished(30000) || ssh.exitCode() != 0) {
            std::fprintf(stderr, "ssh -G %s failed\n", qPrintable(alias));
            return 1;
        }
        each.push_back(bench::elapsedMs(timer));
    }
    const double perAlias = bench::median(each);
    // One ssh -G reads the whole file too but resolves one alias: the fairer single figure.
    std::printf(
        "peer: one ssh -G (whole file, one alias) %.1f ms; ours for all aliases is %.1fx that\n",
        perAlias, ours / perAlias);
    std::printf("peer: ssh -G over the same %zu aliases: %.0f ms (median of %d sampled)\n", aliases,
                perAlias * static_cast<double>(aliases), kSampledAliases);
    bench::headline("bench_import", ours, perAlias * static_cast<double>(aliases), "ms");
    return 0;
}
