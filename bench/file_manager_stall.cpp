// How responsive the file manager screen stays under load: the screen in a real window
// against the test sshd, while the server panel lists a 10,000-entry folder and while a
// 1 GiB file goes up and comes back through the transfer queue. A 5 ms heartbeat on the UI
// loop records the longest time the loop could not run; the headline sets the longest
// stall against a tenth of a second, where a pause starts to be felt.
//
// OSTREL_BENCH_FM_MB (default 1024) sets the file size, OSTREL_BENCH_FM_ENTRIES (default
// 10000) the folder's entries.

#include <QElapsedTimer>
#include <QTimer>

#include "file_manager/file_manager_support.h"
#include "bench_support.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {

constexpr int kTickMs = 5;
constexpr double kGoalMs = 100;

qint64 envNumber(const char* name, qint64 fallback) {
    bool ok = false;
    const qint64 n = qgetenv(name).toLongLong(&ok);
    return ok && n > 0 ? n : fallback;
}

// The UI loop's heartbeat: any gap beyond the tick is time the loop could not run.
class Heartbeat {
public:
    Heartbeat() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(kTickMs);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            worst_ = std::max(worst_, bench::elapsedMs(sinceTick_) - kTickMs);
            sinceTick_.restart();
        });
    }
    void start() {
        worst_ = 0;
        sinceTick_.start();
        timer_.start();
    }
    double stop() {
        timer_.stop();
        return worst_;
    }

private:
    QTimer timer_;
    QElapsedTimer sinceTick_;
    double worst_ = 0;
};

double worstStall = 0;

void report(const char* phase, double seconds, double stallMs, const QString& extra = {}) {
    std::printf("%s: %.2f s%s, longest UI stall %.1f ms\n", phase, seconds, extra.toUtf8().constData(), stallMs);
    std::fflush(stdout);
    worstStall = std::max(worstStall, stallMs);
}

using FileManagerBench = FileManagerTest;

}  // namespace

TEST_F(FileManagerBench, StallsWhileListingAndCopying) {
    const qint64 megabytes = envNumber("OSTREL_BENCH_FM_MB", 1024);
    const qint64 entries = envNumber("OSTREL_BENCH_FM_ENTRIES", 10000);
    Sshd* sshd = startSshd();
    TempDir local;
    TempDir remote;
    TempDir back;
    const QString many = remote.file(QStringLiteral("many"));
    makeDir(many);
    for (qint64 i = 0; i < entries; ++i)
        writeBytes(many + QStringLiteral("/file-%1.txt").arg(i, 5, 10, QLatin1Char('0')), "x");
    {
        QFile big(local.file(QStringLiteral("big.bin")));
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        const std::string block = patterned(1 << 20, 5);
        for (qint64 i = 0; i < megabytes; ++i) big.write(block.data(), qint64(block.size()));
    }

    SftpDesktopScreen* screen = openScreen(serverHost(*sshd));
    ASSERT_TRUE(waitUntil([&] { return screen->serverReady() || screen->connectionError(); }));
    ASSERT_TRUE(screen->serverReady());
    openFolder(screen->localController(), local.path());
    openFolder(screen->serverController(), remote.path());
    Heartbeat heartbeat;

    // The big folder, opened from its row as a user does (Enter on the selected row).
    heartbeat.start();
    QElapsedTimer timer;
    timer.start();
    PanelController* server = screen->serverController();
    server->select(rowOf(server, QStringLiteral("many")));
    screen->serverPanel()->list()->setFocus();
    QTest::keyClick(screen->serverPanel()->list(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return server->path() == many && !server->loading(); }, 120000));
    ASSERT_EQ(qint64(server->entries().size()), entries);
    report("listing", bench::elapsedMs(timer) / 1000, heartbeat.stop(),
           QStringLiteral(" for %1 entries").arg(entries));

    // Scrolling through it with the wheel while nothing else runs.
    heartbeat.start();
    timer.restart();
    for (int i = 0; i < 200; ++i) {
        QWidget* viewport = screen->serverPanel()->list();
        QWheelEvent wheel(QPointF(50, 50), viewport->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &wheel);
        QCoreApplication::processEvents();
    }
    report("wheel over the listing", bench::elapsedMs(timer) / 1000, heartbeat.stop());

    auto copy = [&](const char* phase, PanelController* from, const QString& path) {
        const std::size_t before = screen->queue()->jobs().size();
        heartbeat.start();
        timer.restart();
        screen->requestTransfer(from, {path}, std::nullopt);
        ASSERT_EQ(screen->queue()->jobs().size(), before + 1);
        ASSERT_TRUE(waitUntil([&] { return allEnded(screen->queue()); }, 20 * 60 * 1000));
        ASSERT_EQ(screen->queue()->jobs().back()->status, TransferStatus::done);
        const double seconds = bench::elapsedMs(timer) / 1000;
        report(phase, seconds, heartbeat.stop(),
               QStringLiteral(" for %1 MiB (%2 MB/s)").arg(megabytes).arg(double(megabytes << 20) / 1e6 / seconds, 0, 'f', 1));
    };
    openFolder(screen->serverController(), remote.path());
    copy("upload through the queue", screen->localController(), local.file(QStringLiteral("big.bin")));
    openFolder(screen->localController(), back.path());
    copy("download through the queue", screen->serverController(), remote.file(QStringLiteral("big.bin")));
    EXPECT_EQ(QFileInfo(back.file(QStringLiteral("big.bin"))).size(), megabytes << 20);
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int failed = RUN_ALL_TESTS();
    if (failed) return failed;
    std::printf("peer: a pause of %.0f ms, where a user starts to feel it\n", kGoalMs);
    bench::headline("file_manager_stall", worstStall, kGoalMs, "ms");
    return 0;
}
