/*
 * Pumps bytes between a socket and an SSH channel from event-loop callbacks, without a thread or a
 * coroutine. Socket input is written straight to the channel; channel data is sent at once, and
 * what the socket does not take waits in `toSocket_`. The callbacks end in `update()`, which
 * decides from the end flags and the two backlogs who may read, who must write, and whether the
 * join is over. A `Join` has no outside owner and deletes itself through `finish()`.
 */
#include "core/tunnels/stream_join.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QObject>
#include <QSocketNotifier>
#include <cerrno>

#include "core/ssh/ssh_channel.h"

namespace ostrel {

namespace {

constexpr qsizetype kReadChunk = 64 * 1024;
// Bulk downloads run at one receive window per round trip: libssh's own is about 1.2 MB.
constexpr quint32 kReceiveWindow = 4 << 20;

class Join : public QObject {
public:
    // Signals are connected before `start()`, so what the channel delivers from then on has a
    // receiver. `first` is written here because the read notifier can fire only once control is
    // back in the event loop, which keeps it ahead of later input.
    Join(int socket, std::shared_ptr<SshChannel> channel, QByteArray first)
        : socket_(socket), channel_(std::move(channel)) {
        readNotifier_ = std::make_unique<QSocketNotifier>(socket_, QSocketNotifier::Read);
        writeNotifier_ = std::make_unique<QSocketNotifier>(socket_, QSocketNotifier::Write);
        // An idle socket is nearly always writable, so this notifier would fire without pause;
        // `update()` turns it on while `toSocket_` holds bytes.
        writeNotifier_->setEnabled(false);
        connect(readNotifier_.get(), &QSocketNotifier::activated, this, &Join::readSocket);
        connect(writeNotifier_.get(), &QSocketNotifier::activated, this, &Join::writeSocket);
        connect(channel_.get(), &SshChannel::stdoutData, this, &Join::fromChannel);
        connect(channel_.get(), &SshChannel::drained, this, &Join::update);
        connect(channel_.get(), &SshChannel::eof, this, &Join::channelEof);
        connect(channel_.get(), &SshChannel::closed, this, &Join::channelClosed);
        if (!first.isEmpty()) channel_->write(first);
        channel_->setReceiveWindow(kReceiveWindow);
        channel_->start();
        update();
    }

    ~Join() override {
        // The notifiers go before the descriptor they watch is closed, and the channel is
        // disconnected before `close()` so that no signal reaches a half-destroyed object.
        readNotifier_.reset();
        writeNotifier_.reset();
        ::close(socket_);
        disconnect(channel_.get(), nullptr, this, nullptr);
        channel_->close();
    }

private:
    void readSocket() {
        char buffer[kReadChunk];
        const ssize_t n = ::read(socket_, buffer, sizeof(buffer));
        if (n > 0) {
            channel_->write(QByteArray(buffer, n));
        } else if (n == 0) {
            // The client is done sending; it may still wait for the answer.
            socketEof_ = true;
            channel_->sendEof();
        } else if (errno != EAGAIN && errno != EINTR) {
            finish();
            return;
        }
        update();
    }

    void fromChannel(const QByteArray& data) {
        // With older bytes still waiting, new data must queue behind them or the stream would be
        // reordered.
        if (!toSocket_.isEmpty()) {
            toSocket_.append(data);
            writeSocket();
            return;
        }
        // The usual case: the socket takes it all at once, without a copy on our side.
        const ssize_t n = ::send(socket_, data.constData(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            finish();
            return;
        }
        // If 600 of 1000 bytes went out, the last 400 are kept; on EAGAIN `n` is -1, clamped to 0,
        // and the whole block is kept.
        if (n < data.size()) toSocket_ = data.sliced(std::max<ssize_t>(n, 0));
        update();
    }

    void writeSocket() {
        while (!toSocket_.isEmpty()) {
            const ssize_t n = ::send(socket_, toSocket_.constData(), toSocket_.size(), MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EAGAIN || errno == EINTR) break;
                finish();
                return;
            }
            toSocket_.remove(0, n);
        }
        // The client sees the end of the stream only after the backlog has left, and `socketShut_`
        // keeps the shutdown to a single call.
        if (toSocket_.isEmpty() && channelEof_ && !socketShut_) {
            socketShut_ = true;
            ::shutdown(socket_, SHUT_WR);
        }
        update();
    }

    void channelEof() {
        channelEof_ = true;
        writeSocket();
    }

    void channelClosed() {
        // Nothing more comes from the channel and nothing more can go to it: deliver what
        // is left, then end.
        channelEof_ = true;
        // Lets `update()` skip the check on pending channel bytes, which a closed channel can no
        // longer send.
        channelClosed_ = true;
        socketEof_ = true;
        writeSocket();
    }

    // Recomputes the notifiers and the channel's pause from the current state, so it can run after
    // any event. The `drained` signal leads here too, which is how socket reading resumes once the
    // channel's backlog is below the limit.
    void update() {
        if (done_) return;
        if (socketEof_ && channelEof_ && toSocket_.isEmpty() &&
            (channelClosed_ || channel_->pendingWriteBytes() == 0)) {
            finish();
            return;
        }
        writeNotifier_->setEnabled(!toSocket_.isEmpty());
        readNotifier_->setEnabled(!socketEof_ && channel_->isOpen() &&
                                  channel_->pendingWriteBytes() < kJoinBacklogLimit);
        channel_->setReadPaused(toSocket_.size() >= kJoinBacklogLimit);
    }

    // Can be reached from a signal of one of its own notifiers, so deletion waits for the event
    // loop instead of destroying the sender in mid-call. `done_` makes repeated calls harmless and
    // stops `update()` from switching the notifiers on again.
    void finish() {
        if (done_) return;
        done_ = true;
        readNotifier_->setEnabled(false);
        writeNotifier_->setEnabled(false);
        deleteLater();
    }

    int socket_;
    std::shared_ptr<SshChannel> channel_;
    std::unique_ptr<QSocketNotifier> readNotifier_;
    std::unique_ptr<QSocketNotifier> writeNotifier_;
    QByteArray toSocket_;
    bool socketEof_ = false;
    bool channelEof_ = false;
    bool channelClosed_ = false;
    bool socketShut_ = false;
    bool done_ = false;
};

}  // namespace

void joinSocketAndChannel(int socket, std::shared_ptr<SshChannel> channel, QByteArray first) {
    new Join(socket, std::move(channel), std::move(first));
}

}  // namespace ostrel
