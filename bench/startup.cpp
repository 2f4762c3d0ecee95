// Median time from process start to the first painted frame of the main window (offscreen),
// for the app and for a bare Qt window started the same way in the same run.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Milliseconds until the program reports its first frame on stderr; -1 when it does not.
double timeToFirstFrame(const QString& program, const QStringList& arguments) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=/nonexistent"));
    process.setProcessEnvironment(env);
    process.setReadChannel(QProcess::StandardError);
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    QByteArray seen;
    double result = -1;
    while (timer.elapsed() < 30000 && process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(50);
        seen += process.readAllStandardError();
        if (seen.contains("first frame")) {
            result = static_cast<double>(timer.nsecsElapsed()) / 1e6;
            break;
        }
    }
    process.terminate();
    if (!process.waitForFinished(5000)) process.kill();
    process.waitForFinished();
    return result;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString dir = QCoreApplication::applicationDirPath();
    const QString ours = dir + QStringLiteral("/ostrel");
    const QString peer = dir + QStringLiteral("/bench_startup_bare_window");
    QTemporaryDir data;
    const QStringList ourArguments{QStringLiteral("--data-dir"), data.path(),
                                   QStringLiteral("--verbose")};
    const int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;

    // First start makes the device key: not what is measured.
    if (timeToFirstFrame(ours, ourArguments) < 0) {
        std::fprintf(stderr, "the app did not paint a frame\n");
        return 1;
    }
    std::vector<double> oursMs, peerMs;
    for (int i = 0; i < runs; ++i) {
        oursMs.push_back(timeToFirstFrame(ours, ourArguments));
        peerMs.push_back(timeToFirstFrame(peer, {}));
        if (oursMs.back() < 0 || peerMs.back() < 0) {
            std::fprintf(stderr, "a run did not paint a frame\n");
            return 1;
        }
    }
    const double a = median(oursMs), b = median(peerMs);
    std::printf("runs: %d each, alternating; offscreen; steady state (device key already made)\n",
                runs);
    std::printf("startup: ours=%.1fms peer=%.1fms ratio=%.2f\n", a, b, a / b);
    return 0;
}
