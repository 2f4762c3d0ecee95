// MB/s of the same 100 MB of coloured text through our terminal view (parsed by libvterm and
// painted at frame rate, offscreen) and through tmux's emulator (a detached tmux session
// `cat`-ing the file, timed until tmux has consumed it), in one run. Both read the text from a
// pseudo-terminal that a child `cat`s the file into; our figure straight from memory, without
// the pseudo-terminal, is printed too.

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QPaintEvent>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>
#include <cerrno>
#include <functional>

#include "bench_support.h"
#include "coloured_text.h"
#include "ui/terminal/terminal_view.h"

using namespace ostrel;
using namespace ostrel::bench;

namespace {

constexpr qsizetype kBytes = 100LL * 1000 * 1000;
constexpr qsizetype kChunk = 32 * 1024;  // about what one SSH read delivers

class TimedView : public TerminalView {
public:
    int paints = 0;
    qint64 paintNs = 0;
    QElapsedTimer lastPaint;

protected:
    void paintEvent(QPaintEvent* event) override {
        QElapsedTimer t;
        t.start();
        TerminalView::paintEvent(event);
        paintNs += t.nsecsElapsed();
        ++paints;
        lastPaint.start();
    }
};

// Seconds until every byte is parsed and the last frame painted; frames painted on the way.
struct OursRun {
    double seconds = -1;
    int frames = 0;
    double msPerPaint = 0;
};

void showAt80x24(TimedView& view) {
    const QRect cell = view.cellRect(0, 0);
    view.resize(cell.x() * 2 + cell.width() * 80, cell.y() * 2 + cell.height() * 24);
    view.show();
    QCoreApplication::processEvents();
}

// Runs the event loop until `fed()` holds, every byte is parsed and the frame after the last
// byte is painted.
OursRun finish(TimedView& view, const QElapsedTimer& timer, int paintsBefore,
               const std::function<bool()>& fed) {
    QEventLoop loop;
    QTimer poll;
    qint64 parsedAt = -1;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (parsedAt < 0 && fed() && view.pendingOutput() == 0) parsedAt = timer.elapsed();
        // Done once the frame after the last byte has been painted.
        if (parsedAt >= 0 && view.lastPaint.isValid() &&
            timer.elapsed() - view.lastPaint.elapsed() >= parsedAt)
            loop.quit();
        if (parsedAt >= 0 && timer.elapsed() - parsedAt > 1000) loop.quit();
    });
    poll.start(1);
    loop.exec();
    const double seconds = double(timer.elapsed() - view.lastPaint.elapsed()) / 1000;
    const int frames = view.paints - paintsBefore;
    return {seconds, frames, double(view.paintNs) / 1e6 / std::max(1, view.paints)};
}

// The text handed to the view straight from memory, in SSH-read-sized chunks.
OursRun oursFromMemory(const QByteArray& text) {
    TimedView view;
    showAt80x24(view);
    std::vector<QByteArray> chunks;
    for (qsizetype at = 0; at < text.size(); at += kChunk) chunks.push_back(text.mid(at, kChunk));
    const int paintsBefore = view.paints;
    QElapsedTimer timer;
    timer.start();
    for (const QByteArray& chunk : chunks) view.feed(chunk);
    return finish(view, timer, paintsBefore, [] { return true; });
}

// The text as tmux gets it: a child `cat`s the file into a pseudo-terminal (output processing
// off, as `stty -onlcr` does for tmux) and the view is fed what the master side reads.
OursRun oursThroughPty(const QString& file) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return {};
    const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) return {};
    termios tio{};
    ::tcgetattr(slave, &tio);
    tio.c_oflag &= ~static_cast<tcflag_t>(ONLCR);
    ::tcsetattr(slave, TCSANOW, &tio);
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 24;
    ::ioctl(slave, TIOCSWINSZ, &size);
    int go[2];
    if (::pipe2(go, O_CLOEXEC) != 0) return {};

    // Everything the child needs is made before fork: it only waits for "go" and execs.
    const QByteArray path = QFile::encodeName(file);
    const char* cat = "/bin/cat";
    const pid_t child = ::fork();
    if (child == 0) {
        char byte = 0;
        if (::read(go[0], &byte, 1) != 1) ::_exit(126);
        ::dup2(slave, STDOUT_FILENO);  // dup2 clears close-on-exec on the copy
        const char* argv[] = {cat, path.constData(), nullptr};
        ::execv(cat, const_cast<char* const*>(argv));
        ::_exit(127);
    }
    ::close(slave);  // the child holds the only writer: its end reads as EIO on the master
    ::close(go[0]);
    if (child < 0) return {};

    TimedView view;
    showAt80x24(view);
    qint64 received = 0;
    bool ended = false;
    QByteArray buffer(kChunk, Qt::Uninitialized);
    QSocketNotifier readable(master, QSocketNotifier::Read);
    QObject::connect(&readable, &QSocketNotifier::activated, [&] {
        for (;;) {
            const ssize_t n = ::read(master, buffer.data(), static_cast<size_t>(buffer.size()));
            if (n > 0) {
                received += n;
                view.feed(buffer.left(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) return;
            ended = true;  // EIO: the child has gone and everything was read
            readable.setEnabled(false);
            return;
        }
    });
    const int paintsBefore = view.paints;
    QElapsedTimer timer;
    timer.start();
    const bool started = ::write(go[1], "g", 1) == 1;
    ::close(go[1]);
    OursRun run = started ? finish(view, timer, paintsBefore, [&] { return ended; }) : OursRun{};
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(master);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || received != kBytes) {
        std::fprintf(stderr, "pty run: cat ended with %d, %lld of %lld bytes read\n", status,
                     static_cast<long long>(received), static_cast<long long>(kBytes));
        return {};
    }
    return run;
}

bool tmux(const QStringList& arguments, const QString& socket) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(QStringLiteral("tmux"), QStringList{QStringLiteral("-S"), socket} + arguments);
    return process.waitForFinished(300000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// Seconds tmux needs to take in the file, or -1.
double peer(const QString& file, const QTemporaryDir& dir) {
    const QString socket = dir.filePath(QStringLiteral("tmux.sock"));
    const QString config = dir.filePath(QStringLiteral("tmux.conf"));
    QFile conf(config);
    conf.open(QIODevice::WriteOnly);
    conf.write("set -g history-limit 50000\n");  // the same scroll-back as ours
    conf.close();
    // The shell inside waits for "go", so start-up is not timed; -onlcr keeps the bytes as
    // they are.
    const QString command =
        QStringLiteral("stty -onlcr; tmux -S %1 wait-for go; cat %2; tmux -S %1 wait-for -S done")
            .arg(socket, file);
    if (!tmux({QStringLiteral("-f"), config, QStringLiteral("new-session"), QStringLiteral("-d"),
               QStringLiteral("-x"), QStringLiteral("80"), QStringLiteral("-y"),
               QStringLiteral("24"), command},
              socket))
        return -1;
    QElapsedTimer timer;
    timer.start();
    const bool ok = tmux({QStringLiteral("wait-for"), QStringLiteral("-S"), QStringLiteral("go")},
                         socket) &&
                    tmux({QStringLiteral("wait-for"), QStringLiteral("done")}, socket);
    const double seconds = double(elapsedMs(timer)) / 1000;
    tmux({QStringLiteral("kill-server")}, socket);
    return ok ? seconds : -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;

    const QByteArray text = colouredText(kBytes);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("coloured.txt"));
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
        return 1;
    }
    out.close();

    std::vector<double> a, b, memory;
    OursRun last{};
    for (int i = 0; i < runs; ++i) {
        const OursRun fromMemory = oursFromMemory(text);
        const OursRun run = oursThroughPty(file);
        if (run.seconds <= 0) {
            std::fprintf(stderr, "pseudo-terminal run failed\n");
            return 1;
        }
        const double tmuxSeconds = peer(file, dir);
        if (tmuxSeconds < 0) {
            std::fprintf(stderr, "tmux run failed (is tmux installed?)\n");
            return 1;
        }
        memory.push_back(kBytes / 1e6 / fromMemory.seconds);
        a.push_back(kBytes / 1e6 / run.seconds);
        b.push_back(kBytes / 1e6 / tmuxSeconds);
        last = run;
    }
    std::printf("ours: %.2f s, %d frames painted (%.0f per second, %.2f ms each)\n", last.seconds,
                last.frames, last.frames / last.seconds, last.msPerPaint);
    std::printf("runs: %d each, median; 100 MB of coloured text, 80x24, 50,000 lines of "
                "scroll-back in both, both read from a pseudo-terminal fed by cat\n",
                runs);
    std::printf("ours from memory (no pseudo-terminal): %.1fMB/s\n", median(memory));
    headline("term_throughput", median(a), median(b), "MB/s");
    return 0;
}
