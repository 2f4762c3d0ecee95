// The app lock's slow hash (Argon2id, 64 MiB, two passes) as the lock screen runs it: on the
// I/O pool, while the UI loop keeps ticking. Prints each derivation, the longest the UI loop
// went without running, and last the headline against the goal of one second.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>
#include <ctime>

#include "bench_support.h"
#include "core/async/task.h"
#include "core/lock/pin_lock.h"
#include "core/secrets/secret_store.h"

namespace ostrel {
namespace {

constexpr int kRuns = 7;
constexpr int kTickMs = 5;
constexpr double kGoalMs = 1000;

// CPU time of the whole process: on a busy machine the wall time of a derivation grows
// with the load, its CPU time does not.
double processCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

struct Result {
    std::vector<double> derives;
    std::vector<double> cpu;
    double maxStallMs = 0;
};

Task<void> run(PinLock* lock, Result* result) {
    const Bytes salt = randomBytes(kPinSaltSize);
    for (int i = 0; i < kRuns; ++i) {
        QElapsedTimer timer;
        timer.start();
        const double cpuBefore = processCpuMs();
        Task<Bytes> hashing = lock->derive(QStringLiteral("24681357"), salt, lock->params());
        co_await hashing;
        result->derives.push_back(bench::elapsedMs(timer));
        result->cpu.push_back(processCpuMs() - cpuBefore);
        std::printf("derive %d: %.1f ms (cpu %.1f ms)\n", i + 1, result->derives.back(),
                    result->cpu.back());
    }
    QCoreApplication::quit();
}

}  // namespace
}  // namespace ostrel

int main(int argc, char** argv) {
    using namespace ostrel;
    QCoreApplication app(argc, argv);
    UnsavedSecretStore store;
    PinLock lock(store);
    Result result;

    // The UI loop's heartbeat: any gap beyond the tick is time the loop could not run.
    QElapsedTimer sinceTick;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    heartbeat.setInterval(kTickMs);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const double gap = bench::elapsedMs(sinceTick) - kTickMs;
        result.maxStallMs = std::max(result.maxStallMs, gap);
        sinceTick.restart();
    });
    QTimer::singleShot(0, [&] {
        sinceTick.start();
        heartbeat.start();
        run(&lock, &result).detach();
    });
    QCoreApplication::exec();

    std::printf("params: m=%u KiB t=%u p=1; cpu per derivation %.1f ms (median)\n",
                lock.params().m, lock.params().t, bench::median(result.cpu));
    std::printf("ui: longest event-loop stall while deriving %.1f ms (tick %d ms)\n",
                result.maxStallMs, kTickMs);
    std::printf("peer: the goal of %.0f ms for one derivation\n", kGoalMs);
    bench::headline("bench_pin_derive", bench::median(result.derives), kGoalMs, "ms");
    return 0;
}
