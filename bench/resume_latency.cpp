// Median time from the link coming back (nudge right after a cut) to the first byte of
// resumed output in an agent session.

#include <QCoreApplication>
#include <QThread>

#include "bench_support.h"
#include "core/session/agent_session.h"
#include "ssh_bench_setup.h"
#include "support/test_support.h"

using namespace ostrel;
using namespace ostrel::bench;

namespace {
// Options are taken by value, so the coroutine frame owns them for as long as the connection
// takes. Only the client leaves; the rest of the result goes with the frame.
Task<std::shared_ptr<SshClient>> connectClient(ConnectOptions options) {
    Connected connected = co_await connectSsh(std::move(options));
    co_return connected.client;
}
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    SshBenchSetup setup;
    if (!test::Sshd::canRun() || !setup.start()) {
        std::fprintf(stderr, "needs root and a working sshd\n");
        return 1;
    }
    setup.target->installAgent();
    const ConnectOptions options = setup.options(false);
    AgentSessionOptions agentOptions;
    agentOptions.deviceId = QStringLiteral("benchbenchbe");
    // A line about every 5 ms keeps output coming, so there are bytes to resume with after each
    // cut.
    agentOptions.cmd = QStringLiteral("while true; do echo tick; sleep 0.005; done");
    auto session = AgentSession::create([options] { return connectClient(options); }, SessionNotices{}, agentOptions);
    qint64 received = 0;
    QObject::connect(session.get(), &SessionBase::output, [&](const QByteArray& chunk, bool) { received += chunk.size(); });
    session->start();

    // A count below 3, or text that atoi reads as 0, becomes 3; with no argument it is 15.
    const int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
    std::vector<double> latencies;
    for (int i = 0; i < runs; ++i) {
        test::waitFor(test::waitUntilTask([&] { return session->state() == LinkState::connected && received > 0; }));
        setup.target->killConnections();
        // The cut must have been noticed first, or the nudge would reach a session that still
        // counts itself connected.
        test::waitFor(test::waitUntilTask([&] { return session->state() == LinkState::reconnecting; }));
        QThread::msleep(50);  // output piles up on the server meanwhile
        // Cleared only after the cut, so bytes from the old connection cannot end the wait below.
        received = 0;
        QElapsedTimer timer;
        // Started before the nudge, so reconnecting and logging in are part of the figure.
        timer.start();
        session->nudge();
        test::waitFor(test::waitUntilTask([&] { return received > 0; }));
        latencies.push_back(elapsedMs(timer));
    }
    test::waitFor(session->close());
    std::printf("runs: %d; from nudge after a cut to the first resumed byte (goal < 1000 ms)\n", runs);
    std::printf("resume_latency: ours=%.1fms\n", median(latencies));
    return 0;
}
