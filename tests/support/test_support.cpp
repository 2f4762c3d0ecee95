/*
 * Drives the Qt event loop by hand so tests can wait without blocking it, plus small file and log
 * helpers. Three waits share a pattern: posted events are delivered, deferred deletions included,
 * then a condition is checked again. The plain waits return to the caller, while the coroutine one
 * suspends and needs a loop running elsewhere.
 */
#include "test_support.h"

#include <sys/stat.h>

#include <QFile>
#include <QTimer>

#include "core/diag/diag.h"

namespace ostrel::test {

void settle() {
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

// The condition is tested before the deadline, so one that already holds gives true even with a
// limit of 0.
bool waitUntil(const std::function<bool()>& done, int limitMs) {
    QElapsedTimer elapsed;
    elapsed.start();
    QTimer tick;  // wakes the loop for what no event announces (a file, a child process)
    tick.start(5);
    while (!done()) {
        if (elapsed.elapsed() > limitMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

// Taken by value, so the condition lives in the coroutine frame across each suspension.
Task<void> waitUntilTask(std::function<bool()> done) {
    while (!done()) {
        Promise<void> tick;
        QTimer::singleShot(5, [tick] { tick.resolve(); });
        co_await tick.task();
    }
}

TempDir::TempDir() {
    EXPECT_TRUE(dir_.isValid());
}

std::string readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll().toStdString();
}

void writeFile(const QString& path, const std::string& content) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content.data(), static_cast<qint64>(content.size()));
}

QString logText() {
    return Diag::instance().lines().join(u'\n');
}

int permissionsOf(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return -1;
    return int(info.st_mode & 07777);
}

}  // namespace ostrel::test
