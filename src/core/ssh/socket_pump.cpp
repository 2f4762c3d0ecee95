/*
 * Copies bytes both ways between a non-blocking socket and an SSH channel, driven by socket
 * notifiers and channel signals. Bytes read from the socket go straight into the channel's own
 * queue, while bytes from the channel wait in toSocket_ until the socket takes them. After data
 * moves, updateNotifiers decides from both backlogs which side may be read next. An end on one
 * side is passed on to the other.
 */
#include "core/ssh/socket_pump.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>

#include "core/ssh/ssh_channel.h"

namespace ostrel {

namespace {
// Checked before a read, not during it: with 1 byte less than 1 MiB queued, one more chunk of up
// to 64 KiB still goes into the channel.
constexpr qint64 kBacklogLimit = 1 << 20;
constexpr qsizetype kReadChunk = 64 * 1024;
}  // namespace

SocketPump::SocketPump(int socket, std::shared_ptr<SshChannel> channel)
    : socket_(socket), channel_(std::move(channel)) {
    readNotifier_ = std::make_unique<QSocketNotifier>(socket_, QSocketNotifier::Read);
    writeNotifier_ = std::make_unique<QSocketNotifier>(socket_, QSocketNotifier::Write);
    // A socket with room is always writable, so this stays off while there is nothing to send;
    // otherwise it would fire without pause.
    writeNotifier_->setEnabled(false);
    connect(readNotifier_.get(), &QSocketNotifier::activated, this, &SocketPump::readSocket);
    connect(writeNotifier_.get(), &QSocketNotifier::activated, this, &SocketPump::writeSocket);
    connect(channel_.get(), &SshChannel::stdoutData, this, &SocketPump::fromChannel);
    // The channel emits this once its queue is empty, which lets a socket read stopped by the
    // backlog limit go on.
    connect(channel_.get(), &SshChannel::drained, this, &SocketPump::updateNotifiers);
    connect(channel_.get(), &SshChannel::eof, this, &SocketPump::channelEnded);
    connect(channel_.get(), &SshChannel::closed, this, &SocketPump::channelEnded);
    channel_->start();
}

SocketPump::~SocketPump() {
    // The notifiers watch the descriptor, so they go before it is closed. The signals are cut
    // before the channel is closed, so that it cannot call into a half-destroyed pump.
    readNotifier_.reset();
    writeNotifier_.reset();
    ::close(socket_);
    disconnect(channel_.get(), nullptr, this, nullptr);
    channel_->close();
}

void SocketPump::readSocket() {
    char buffer[kReadChunk];
    const ssize_t n = ::read(socket_, buffer, sizeof(buffer));
    if (n > 0) {
        channel_->write(QByteArray(buffer, n));
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        // The inner session closed its end: so does the channel.
        socketEof_ = true;
        readNotifier_->setEnabled(false);
        // The channel sends its end-of-file after the bytes already queued, so the last data read
        // is not lost.
        channel_->sendEof();
        return;
    }
    updateNotifiers();
}

void SocketPump::fromChannel(const QByteArray& data) {
    toSocket_.append(data);
    writeSocket();
}

void SocketPump::writeSocket() {
    while (!toSocket_.isEmpty()) {
        const ssize_t n = ::write(socket_, toSocket_.constData(), toSocket_.size());
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) break;
            toSocket_.clear();
            channel_->close();
            break;
        }
        toSocket_.remove(0, n);
    }
    // The end of the channel may have come while bytes were still waiting; it is passed on only
    // now that they are written.
    if (toSocket_.isEmpty() && channelEnded_) ::shutdown(socket_, SHUT_WR);
    updateNotifiers();
}

void SocketPump::channelEnded() {
    channelEnded_ = true;
    if (toSocket_.isEmpty()) ::shutdown(socket_, SHUT_WR);
}

void SocketPump::updateNotifiers() {
    writeNotifier_->setEnabled(!toSocket_.isEmpty());
    // Backpressure both ways: the inner session waits while the channel is backed up, and
    // the channel's window closes while the inner session does not read.
    readNotifier_->setEnabled(!socketEof_ && channel_->isOpen() &&
                              channel_->pendingWriteBytes() < kBacklogLimit);
    // Called on each pass, which costs little: the channel ignores a value it already has.
    channel_->setReadPaused(toSocket_.size() >= kBacklogLimit);
}

}  // namespace ostrel
