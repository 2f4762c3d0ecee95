// Heap taken by 50,000 lines of 80 coloured columns of scroll-back in our terminal view,
// next to the memory tmux's server grows by for the same lines in its history.

#include <malloc.h>

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include "bench_support.h"
#include "coloured_text.h"
#include "ui/terminal/terminal_view.h"

using namespace ostrel;
using namespace ostrel::bench;

namespace {

// The view's own limit, so ours() can demand exactly this many lines. The tmux history limit in
// peer() is written out as 50000 and has to match it.
constexpr int kLines = TerminalView::kScrollbackLines;
constexpr double kBudgetMb = 16.0;

// glibc serves large blocks by mmap and leaves them out of uordblks, so hblkhd is added to count
// them too.
std::size_t heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Handling one event can post others, such as a repaint after a resize, hence several passes; the
// fixed count keeps it from looping forever.
void settle() {
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
}

double ours(const QByteArray& text) {
    TerminalView view;
    const QRect cell = view.cellRect(0, 0);
    // The offset of the first cell is taken as the margin on both sides: with a cell at x 4 and 8
    // wide, 80 columns need 4 * 2 + 8 * 80 = 648 pixels.
    view.resize(cell.x() * 2 + cell.width() * 80, cell.y() * 2 + cell.height() * 24);
    view.show();
    settle();
    view.feed(colouredLine(0) + "\x1b[2J");  // first paint and glyph caches before measuring
    while (view.pendingOutput() > 0) QCoreApplication::processEvents();
    settle();
    malloc_trim(0);
    const std::size_t before = heapInUse();
    for (qsizetype at = 0; at < text.size(); at += 32 * 1024) view.feed(text.mid(at, 32 * 1024));
    while (view.pendingOutput() > 0) QCoreApplication::processEvents();
    settle();
    // Read while the view is still alive, since its scroll-back is freed on return.
    const std::size_t after = heapInUse();
    // A view that kept a different number of lines would give a figure for other work, so the run
    // counts as failed; main() takes a negative result as failure.
    if (view.scrollbackSize() != kLines) {
        std::fprintf(stderr, "scroll-back holds %d lines\n", view.scrollbackSize());
        return -1;
    }
    return double(after - before) / 1e6;
}

// Resident memory in the kernel's kB, or -1 when the process is gone: "VmRSS:   5120 kB" gives
// 5120.
long rssKb(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

// A socket of its own keeps this server apart from the user's tmux. The exit status is not looked
// at, so callers must judge by the output, empty when tmux did not start.
QByteArray tmux(const QString& socket, const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("tmux"), QStringList{QStringLiteral("-S"), socket} + arguments);
    process.waitForFinished(120000);
    return process.readAllStandardOutput().trimmed();
}

double peer(const QString& file, const QTemporaryDir& dir) {
    const QString socket = dir.filePath(QStringLiteral("tmux.sock"));
    const QString config = dir.filePath(QStringLiteral("tmux.conf"));
    QFile conf(config);
    conf.open(QIODevice::WriteOnly);
    conf.write("set -g history-limit 50000\n");
    conf.close();
    // The shell holds back cat until "go", so the first reading is taken before the text arrives.
    // The final sleep keeps the session open: the server would exit with its last session, before
    // its memory is read again.
    const QString command =
        QStringLiteral("stty -onlcr; tmux -S %1 wait-for go; cat %2; tmux -S %1 wait-for -S done; "
                       "sleep 600")
            .arg(socket, file);
    tmux(socket, {QStringLiteral("-f"), config, QStringLiteral("new-session"), QStringLiteral("-d"),
                  QStringLiteral("-x"), QStringLiteral("80"), QStringLiteral("-y"),
                  QStringLiteral("24"), command});
    const qint64 pid = tmux(socket, {QStringLiteral("display-message"), QStringLiteral("-p"),
                                     QStringLiteral("#{pid}")})
                           .toLongLong();
    QThread::msleep(300);
    const long before = rssKb(pid);
    tmux(socket, {QStringLiteral("wait-for"), QStringLiteral("-S"), QStringLiteral("go")});
    // tmux remembers a signal nobody waits for yet, so it does no harm if cat finishes before this
    // call.
    tmux(socket, {QStringLiteral("wait-for"), QStringLiteral("done")});
    const QByteArray history = tmux(socket, {QStringLiteral("display-message"), QStringLiteral("-p"),
                                             QStringLiteral("#{history_size}")});
    const long after = rssKb(pid);
    tmux(socket, {QStringLiteral("kill-server")});
    // Checked only after kill-server, so a failed run does not leave the server behind. A pid that
    // could not be read is 0 here.
    if (pid <= 0 || before < 0 || after < 0) return -1;
    std::printf("tmux history: %s lines\n", history.constData());
    // From units of 1024 bytes to the decimal MB of ours(): 20000 kB is 20.48 MB.
    return double(after - before) * 1024 / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before QApplication, which picks its platform when constructed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QByteArray text;
    // The last 24 lines can stay on the screen, so the extra ones are needed to fill the
    // scroll-back.
    for (int n = 0; n < kLines + 24; ++n) text += colouredLine(n);

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("lines.txt"));
    QFile out(file);
    out.open(QIODevice::WriteOnly);
    out.write(text);
    out.close();

    const double mine = ours(text);
    const double theirs = peer(file, dir);
    if (mine < 0 || theirs < 0) {
        std::fprintf(stderr, "a run failed\n");
        return 1;
    }
    std::printf("%d lines x 80 columns of coloured text (%.1f MB of output)\n", kLines,
                text.size() / 1e6);
    std::printf("ours: %.1f MB of heap (%.0f bytes a line), budget %.0f MB: %s\n", mine,
                mine * 1e6 / kLines, kBudgetMb, mine <= kBudgetMb ? "within" : "OVER");
    std::printf("peer: tmux server resident memory grew by %.1f MB\n", theirs);
    headline("term_scrollback_memory", mine, theirs, "MB");
    return mine <= kBudgetMb ? 0 : 1;
}
