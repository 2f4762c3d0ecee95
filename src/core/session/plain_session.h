#pragma once

// A terminal on an ordinary login shell, optionally inside tmux (which keeps the shell
// alive on the server between connections).

#include "core/session/session_base.h"

namespace ostrel {

class SshChannel;

class PlainSession final : public SessionBase {
    Q_OBJECT

public:
    static std::shared_ptr<PlainSession> create(ConnectAction connect, SessionNotices notices,
                                                bool tmux, Clock& clock = Clock::system());

    // The command that attaches to (or creates) the tmux session "ostrel", mouse mode on.
    static QString tmuxCommand();

    void write(const QByteArray& bytes) override;
    void resize(int cols, int rows) override;

protected:
    Task<bool> runOnce(std::shared_ptr<SshClient> client) override;
    void probe() override;

private:
    PlainSession(ConnectAction connect, SessionNotices notices, bool tmux, Clock& clock);

    bool tmux_;
    bool wasConnected_ = false;
    std::shared_ptr<SshChannel> channel_;
};

}  // namespace ostrel
