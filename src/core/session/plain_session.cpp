/*
 * Runs a login shell or the tmux command on a pty, one channel per connection, and carries bytes
 * both ways between it and the terminal. The loop in SessionBase calls runOnce for each new
 * client; true ends the session, false asks for another connection. Input written while channel_
 * is empty is discarded.
 */
#include "core/session/plain_session.h"

#include "core/diag/diag.h"
#include "core/ssh/ssh_channel.h"
#include "core/ssh/ssh_client.h"

namespace ostrel {

std::shared_ptr<PlainSession> PlainSession::create(ConnectAction connect, SessionNotices notices,
                                                   bool tmux, Clock& clock) {
    return std::shared_ptr<PlainSession>(
        new PlainSession(std::move(connect), std::move(notices), tmux, clock));
}

PlainSession::PlainSession(ConnectAction connect, SessionNotices notices, bool tmux, Clock& clock)
    : SessionBase(std::move(connect), std::move(notices), clock), tmux_(tmux) {}

QString PlainSession::tmuxCommand() {
    return QStringLiteral("tmux new -A -s ostrel \\; set-option mouse on");
}

Task<bool> PlainSession::runOnce(std::shared_ptr<SshClient> client) {
    auto self = shared_from_this();
    // The size comes from the latest resize(), even one made while no channel was open.
    const PtyRequest pty{cols_, rows_, QStringLiteral("xterm-256color")};
    Task<std::shared_ptr<SshChannel>> opening = tmux_ ? client->openExec(tmuxCommand(), pty) : client->openShell(pty);
    std::shared_ptr<SshChannel> channel = co_await openWithinLimit(client, std::move(opening));
    channel_ = channel;
    setState(LinkState::connected);
    // Skipped on the first connection. Later ones tell the user whether tmux brought the old
    // session back or a fresh shell replaced it.
    if (wasConnected_) {
        if (tmux_)
            emitStatus(StatusColor::green, notices_.reconnected);
        else
            emitStatus(StatusColor::yellow, notices_.newShell);
    }
    wasConnected_ = true;

    Promise<void> ended;
    connect(channel.get(), &SshChannel::stdoutData, this,
            [this](const QByteArray& data) { emitOutput(data); });
    connect(channel.get(), &SshChannel::stderrData, this,
            [this](const QByteArray& data) { emitOutput(data); });
    // The error text is ignored here, because the exit status read below decides how the run
    // ended.
    connect(channel.get(), &SshChannel::closed, this, [ended](const QString&) { ended.resolve(); });
    channel->start();
    co_await ended.task();

    disconnect(channel.get(), nullptr, this, nullptr);
    channel_.reset();
    // An exit status means the shell was left; without one the link was lost.
    if (const auto status = channel->exitStatus()) {
        // Any status counts, not just 0: a shell left with status 3 stores 3 and stops the loop.
        code_ = status;
        co_return true;
    }
    co_return false;
}

void PlainSession::probe() {
    probeWithKeepAlive();
}

void PlainSession::write(const QByteArray& bytes) {
    if (channel_) channel_->write(bytes);
}

void PlainSession::resize(int cols, int rows) {
    // Stored first, so the next pty gets this size even when there is no channel now.
    SessionBase::resize(cols, rows);
    if (channel_) channel_->changePtySize(cols, rows);
}

}  // namespace ostrel
