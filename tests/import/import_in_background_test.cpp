#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSemaphore>
#include <QThread>
#include <QTimer>

#include "core/import/import_in_background.h"
#include "core/import/putty_reg.h"
#include "import/generated_inputs.h"
#include "support/test_support.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {

// The progress calls an import step made, and where they ran.
struct ProgressLog {
    std::vector<std::pair<qsizetype, qsizetype>> calls;
    bool allOnUiThread = true;
    ImportProgressSink sink() {
        return [this](qsizetype done, qsizetype total) {
            allOnUiThread = allOnUiThread && QThread::currentThread() == qApp->thread();
            calls.emplace_back(done, total);
        };
    }
    // Counting up to the total, finished before the task, and not one post per item.
    void expectSound(qsizetype total) const {
        ASSERT_FALSE(calls.empty());
        EXPECT_TRUE(allOnUiThread);
        EXPECT_EQ(calls.back(), std::pair(total, total));
        EXPECT_LE(calls.size(), 102u);
        for (std::size_t i = 1; i < calls.size(); ++i)
            EXPECT_LE(calls[i - 1].first, calls[i].first);
    }
};

}  // namespace

// The import's work runs on the pool: the UI loop goes on while it runs (here it must let
// a blocked include go on, which it could not if the import ran on the UI thread), and the
// progress arrives on the UI thread.
TEST(ImportInBackground, TheUiLoopRunsWhileAConfigIsReadAndProgressArrives) {
    QSemaphore gate;
    std::atomic<bool> released = false;
    IncludeReader reader = [&](const QString&) {
        released = gate.tryAcquire(1, 10000);
        return QStringList{};
    };
    const QString text = QStringLiteral("Include gate\n") + largeSshConfig(1024 * 1024);
    ProgressLog progress;
    auto saved = std::make_shared<Host>(QStringList{QStringLiteral("H5")}, QStringLiteral("saved"),
                                        QStringLiteral("me"));
    Task<ServerPreview> task = readSshConfigInBackground(
        text, QStringLiteral("/home/u"), {saved}, QStringLiteral("me"), progress.sink(), reader);
    // Only the UI loop can open the gate.
    QTimer::singleShot(0, [&] { gate.release(); });
    const ServerPreview preview = waitFor(task);
    EXPECT_TRUE(released);
    const IncludeReader nothing = [](const QString&) { return QStringList{}; };
    EXPECT_EQ(preview.servers, parseSshConfig(text, QStringLiteral("/home/u"), nothing));
    ASSERT_EQ(preview.saved.size(), preview.servers.size());
    for (std::size_t i = 0; i < preview.servers.size(); ++i)
        ASSERT_EQ(preview.saved[i], preview.servers[i].alias == QStringLiteral("h5")) << i;
    progress.expectSound(static_cast<qsizetype>(preview.servers.size()));
}

TEST(ImportInBackground, PuttyExportsAndHostsToo) {
    ProgressLog reading;
    Task<ServerPreview> read = readPuttyRegInBackground(largePuttyReg(256 * 1024).toUtf8(), {},
                                                        QStringLiteral("me"), reading.sink());
    const ServerPreview preview = waitFor(read);
    EXPECT_GT(preview.servers.size(), 2000u);
    ASSERT_FALSE(reading.calls.empty());
    reading.expectSound(reading.calls.back().second);  // counts sessions, not servers

    ProgressLog building;
    Task<std::vector<HostPtr>> build = buildHostsInBackground(
        preview.servers, QStringLiteral("me"), {}, {}, preview.servers, building.sink());
    const std::vector<HostPtr> hosts = waitFor(build);
    EXPECT_EQ(
        describe(hosts, {}),
        describe(buildHosts(preview.servers, QStringLiteral("me"), {}, {}, preview.servers), {}));
    building.expectSound(static_cast<qsizetype>(preview.servers.size()));

    // A value of the wrong kind fails the task with its error.
    Task<ServerPreview> bad = readPuttyRegInBackground(
        "[HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\Sessions\\x]\n\"HostName\"=\"h\"\n"
        "\"PortNumber\"=\"22\"\n",
        {}, QStringLiteral("me"), {});
    EXPECT_THROW(waitFor(bad), PuttyValueError);
}
