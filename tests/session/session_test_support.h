/*
 * Common ground for tests that run sessions against a real sshd. SessionTest starts the server and
 * builds the action a session calls for each connection attempt, while Recorder collects the
 * output and state changes the session emits. Create the Recorder before calling start(), or early
 * signals are lost.
 */
#pragma once

#include "core/session/agent_session.h"
#include "core/session/plain_session.h"
#include "ssh/ssh_test_support.h"

namespace ostrel::test {

// Options are taken by value so that the coroutine owns them while suspended.
inline Task<std::shared_ptr<SshClient>> connectClient(ConnectOptions options) {
    Connected connected = co_await connectSsh(std::move(options));
    co_return connected.client;
}

inline SessionNotices testNotices() {
    return {QStringLiteral("gone"),        QStringLiteral("reconnected"),
            QStringLiteral("new shell"),   QStringLiteral("unshared"),
            QStringLiteral("history off"), QStringLiteral("not installed")};
}

// What a session put out, chunk by chunk.
struct Recorder {
    // The handlers capture this, so a Recorder must stay in place while its session can emit.
    explicit Recorder(SessionBase& session) {
        QObject::connect(&session, &SessionBase::output,
                         [this](const QByteArray& chunk, bool replay) {
                             all += chunk;
                             chunks.push_back({chunk, replay});
                         });
        QObject::connect(&session, &SessionBase::stateChanged,
                         [this](LinkState state) { states.push_back(state); });
    }
    QByteArray all;
    std::vector<std::pair<QByteArray, bool>> chunks;
    std::vector<LinkState> states;
};

// Tests of sessions against a real sshd with the agent stand-in installed.
class SessionTest : public SshTest {
protected:
    Sshd* startServer() {
        Sshd* sshd = startSshd();
        sshd->installAgent();
        return sshd;
    }
    ConnectAction connectTo(const Sshd& sshd) {
        ConnectOptions options = optionsFor(sshd);
        options.fingerprint = sshd.hostFingerprint();
        // Captures a copy, as the action is called again on reconnecting, long after this function
        // has returned.
        return [options] { return connectClient(options); };
    }
};

}  // namespace ostrel::test
