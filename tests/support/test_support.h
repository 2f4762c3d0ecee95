#pragma once

// Helpers for tests that run on the Qt event loop.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <csignal>
#include <functional>
#include <string>

#include "core/async/task.h"

// Readable QStrings in test failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList& list, std::ostream* out) {
    *out << '[' << list.join(QStringLiteral(", ")).toStdString() << ']';
}

namespace ostrel::test {

// Runs the event loop until the task is done (at most `limit` of real time), then gives its
// result or rethrows its error.
template <class T>
T waitFor(Task<T>& task, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    if (!task.isDone()) {
        QEventLoop loop;
        QPointer<QEventLoop> guard(&loop);
        task.onDone([guard] {
            if (guard) guard->quit();
        });
        QTimer::singleShot(limit, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (!task.isDone()) throw std::runtime_error("task did not finish in time");
    return task.result();
}

template <class T>
T waitFor(Task<T>&& task, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return waitFor(task, limit);
}

// Runs what is queued on the event loop (deferred deletions too) until nothing is left.
void settle();

// Runs the event loop until `done()` holds (true) or `limitMs` of real time passed (false):
// for what comes from outside, a server or a child process. `done` is checked as events come
// and every 5 ms.
bool waitUntil(const std::function<bool()>& done, int limitMs = 15000);

// A task that finishes once `done()` holds (checked as events come and every 5 ms).
Task<void> waitUntilTask(std::function<bool()> done);

// A fresh temporary directory, removed at the end of the test.
class TempDir {
public:
    TempDir();
    QString path() const { return dir_.path(); }
    QString file(const QString& name) const { return dir_.filePath(name); }

private:
    QTemporaryDir dir_;
};

std::string readFile(const QString& path);
void writeFile(const QString& path, const std::string& content);

// Lines of the diagnostic log, for assertions.
QString logText();

// The permission bits of a file or folder (not following a symbolic link), or -1.
int permissionsOf(const QString& path);

// Files larger than `bytes` cannot be written while this lives (EFBIG instead of SIGXFSZ):
// a full disk that even root cannot write past.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*previousHandler_)(int) = nullptr;
};

}  // namespace ostrel::test
