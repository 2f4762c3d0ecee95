// Time from a key press in the terminal view to the echoed glyph painted, over a plain
// session to a throwaway sshd on loopback, next to the bare round trip of the same session
// (bytes written to the session until the echo comes out of it, no view involved).

#include <QApplication>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QRandomGenerator>
#include <QThread>

#include "bench_support.h"
#include "core/session/plain_session.h"
#include "ssh_bench_setup.h"
#include "support/test_support.h"
#include "ui/terminal/terminal_view.h"

using namespace ostrel;
using namespace ostrel::bench;

namespace {

constexpr int kSamples = 200;
constexpr int kLineLength = 40;

Task<std::shared_ptr<SshClient>> connectClient(ConnectOptions options) {
    Connected connected = co_await connectSsh(std::move(options));
    co_return connected.client;
}

// Notes when a painted frame first shows `expected` at the end of the top row.
class EchoView : public TerminalView {
public:
    QString expected;
    bool armed = false;
    QElapsedTimer* clock = nullptr;
    qint64 paintedAt = -1;

protected:
    void paintEvent(QPaintEvent* event) override {
        TerminalView::paintEvent(event);
        if (armed && event->region().intersects(cellRect(0, 0).adjusted(0, 0, width(), 0)) &&
            rowText(0).endsWith(expected)) {
            paintedAt = clock->nsecsElapsed();
            armed = false;
        }
    }
};

bool waitUntil(const std::function<bool()>& done, int limitMs = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limitMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

void pause(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    SshBenchSetup setup;
    if (!test::Sshd::canRun() || !setup.start()) {
        std::fprintf(stderr, "needs root and a working sshd\n");
        return 1;
    }
    const ConnectOptions options = setup.options(false);
    SessionNotices notices{QStringLiteral("gone"),      QStringLiteral("reconnected"),
                           QStringLiteral("new shell"), QStringLiteral("unshared"),
                           QStringLiteral("off"),       QStringLiteral("missing")};
    auto session = PlainSession::create([options] { return connectClient(options); }, notices,
                                        false);
    EchoView view;
    QElapsedTimer clock;
    clock.start();
    view.clock = &clock;
    const QRect cell = view.cellRect(0, 0);
    view.resize(cell.x() * 2 + cell.width() * 80, cell.y() * 2 + cell.height() * 24);
    view.show();
    QByteArray rawSeen;
    QObject::connect(session.get(), &SessionBase::output, &view,
                     [&](const QByteArray& chunk, bool replay) {
                         rawSeen += chunk;
                         view.feed(chunk, replay);
                     });
    QObject::connect(&view, &TerminalView::input,
                     [&](const QByteArray& bytes, TerminalInputOrigin) { session->write(bytes); });
    QObject::connect(&view, &TerminalView::resized,
                     [&](int cols, int rows) { session->resize(cols, rows); });
    session->resize(view.columns(), view.rows());
    session->start();
    if (!waitUntil([&] { return session->state() == LinkState::connected; })) {
        std::fprintf(stderr, "no session\n");
        return 1;
    }
    session->write("export PS1='$ '; clear\r");
    if (!waitUntil([&] { return view.rowText(0) == QStringLiteral("$"); })) {
        std::fprintf(stderr, "no prompt\n");
        return 1;
    }

    std::vector<double> viewMs, rawMs;
    QString line;
    auto* random = QRandomGenerator::global();
    pause(50);
    for (int i = 0; i < kSamples; ++i) {
        if (line.size() >= kLineLength) {
            session->write("\x15");  // Ctrl+U empties the line
            if (!waitUntil([&] { return view.rowText(0) == QStringLiteral("$"); })) return 1;
            line.clear();
            // As after every key: a press within one frame of the last paint waits for the
            // next frame (paints are limited to one a frame), which is not what is measured.
            pause(20 + int(random->bounded(30)));
        }
        const char c = char('a' + i % 26);
        line += QLatin1Char(c);
        if (i % 2 == 0) {
            // Through the view: key press in, painted glyph out.
            view.expected = line;
            view.paintedAt = -1;
            view.armed = true;
            const qint64 start = clock.nsecsElapsed();
            QKeyEvent press(QEvent::KeyPress, Qt::Key_A + (c - 'a'), Qt::NoModifier,
                            QString(QLatin1Char(c)));
            QApplication::sendEvent(&view, &press);
            if (!waitUntil([&] { return view.paintedAt >= 0; })) {
                std::fprintf(stderr, "echo never painted\n");
                return 1;
            }
            viewMs.push_back(double(view.paintedAt - start) / 1e6);
        } else {
            // The session alone: write, wait for the echoed byte.
            rawSeen.clear();
            const qint64 start = clock.nsecsElapsed();
            session->write(QByteArray(1, c));
            if (!waitUntil([&] { return rawSeen.contains(c); })) return 1;
            rawMs.push_back(double(clock.nsecsElapsed() - start) / 1e6);
        }
        pause(20 + int(random->bounded(30)));  // typing speed, and the view settles
    }
    test::waitFor(session->close());

    const double p50 = percentile(viewMs, 0.5), p95 = percentile(viewMs, 0.95);
    const double rawP50 = percentile(rawMs, 0.5), rawP95 = percentile(rawMs, 0.95);
    std::printf("key press to painted echo: p50 %.1f ms, p95 %.1f ms (%zu samples; goal p95 < 30 ms)\n",
                p50, p95, viewMs.size());
    std::printf("session round trip alone: p50 %.1f ms, p95 %.1f ms (%zu samples)\n", rawP50,
                rawP95, rawMs.size());
    headline("key_echo_p95", p95, rawP95, "ms");
    return 0;
}
