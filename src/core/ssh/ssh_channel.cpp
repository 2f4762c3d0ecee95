#include "core/ssh/ssh_channel.h"

#include <algorithm>

#include "core/ssh/ssh_client.h"

namespace ostrel {

namespace {
// Incoming data waiting for a paused reader: beyond this, libssh keeps it and the window
// closes.
constexpr qint64 kPausedInboxLimit = 1 << 20;
// Bytes handed to libssh per write call.
constexpr qsizetype kWriteChunk = 64 * 1024;
}  // namespace

SshChannel::SshChannel(SshClient* client, ssh_channel channel) : client_(client), channel_(channel) {
    ssh_callbacks_init(&callbacks_);
    callbacks_.userdata = this;
    callbacks_.channel_data_function = &SshChannel::onData;
    callbacks_.channel_eof_function = &SshChannel::onEof;
    callbacks_.channel_close_function = &SshChannel::onClose;
    callbacks_.channel_exit_status_function = &SshChannel::onExitStatus;
    ssh_set_channel_callbacks(channel_, &callbacks_);
}

SshChannel::~SshChannel() {
    if (client_) client_->forget(this);
    release();
}

int SshChannel::onData(ssh_session, ssh_channel, void* data, uint32_t length, int isStderr, void* self) {
    auto* channel = static_cast<SshChannel*>(self);
    const bool holding = channel->readPaused_ || !channel->started_;
    if (holding && channel->inboxBytes_ >= kPausedInboxLimit) {
        channel->libsshHolds_ = true;
        return 0;
    }
    // Data queued while paused goes first: the sink takes only what follows it.
    if (!isStderr && !holding && channel->sink_ && !channel->hasQueuedStdout()) {
        channel->sink_(QByteArrayView(static_cast<const char*>(data), qsizetype(length)));
        channel->takenSinceGrow_ += length;
        if (channel->inbox_.empty() || channel->inbox_.back().kind != EventKind::stdoutTaken)
            channel->inbox_.push_back({EventKind::stdoutTaken, {}});
        return static_cast<int>(length);
    }
    const auto kind = isStderr ? EventKind::stderrData : EventKind::stdoutData;
    if (!channel->inbox_.empty() && channel->inbox_.back().kind == kind)
        channel->inbox_.back().data.append(static_cast<const char*>(data), length);
    else
        channel->inbox_.push_back({kind, QByteArray(static_cast<const char*>(data), length)});
    channel->inboxBytes_ += length;
    return static_cast<int>(length);
}

bool SshChannel::hasQueuedStdout() const {
    return std::any_of(inbox_.begin(), inbox_.end(),
                       [](const Event& event) { return event.kind == EventKind::stdoutData; });
}

void SshChannel::onEof(ssh_session, ssh_channel, void* self) {
    static_cast<SshChannel*>(self)->inbox_.push_back({EventKind::eof, {}});
}

void SshChannel::onClose(ssh_session, ssh_channel, void* self) {
    static_cast<SshChannel*>(self)->inbox_.push_back({EventKind::closed, {}});
}

void SshChannel::onExitStatus(ssh_session, ssh_channel, int status, void* self) {
    static_cast<SshChannel*>(self)->inbox_.push_back({EventKind::exitStatus, {}, status});
}

void SshChannel::start() {
    if (started_) return;
    started_ = true;
    if (!readPaused_) readBuffered();
    if (client_) client_->scheduleDrive();
}

void SshChannel::dispatch() {
    if (!started_) return;
    QPointer<SshChannel> alive(this);
    while (alive && !inbox_.empty()) {
        const EventKind front = inbox_.front().kind;
        if (readPaused_ && (front == EventKind::stdoutData || front == EventKind::stderrData)) return;
        // The end of the channel waits for the data libssh still keeps for us.
        if (libsshHolds_ && (front == EventKind::eof || front == EventKind::closed)) {
            if (readPaused_) return;
            readBuffered();
            continue;
        }
        Event event = std::move(inbox_.front());
        inbox_.pop_front();
        inboxBytes_ -= event.data.size();
        takenSinceGrow_ += event.data.size();
        switch (event.kind) {
            case EventKind::stdoutData: Q_EMIT stdoutData(event.data); break;
            case EventKind::stderrData: Q_EMIT stderrData(event.data); break;
            case EventKind::stdoutTaken: Q_EMIT stdoutTaken(); break;
            case EventKind::eof:
                eofReceived_ = true;
                Q_EMIT eof();
                break;
            case EventKind::exitStatus:
                exitStatus_ = event.status;
                Q_EMIT exitStatusReceived(event.status);
                break;
            case EventKind::closed:
                closed_ = true;
                release();
                if (!closeDelivered_) {
                    closeDelivered_ = true;
                    Q_EMIT closed(QString());
                }
                break;
        }
    }
    if (alive) growWindow();
}

void SshChannel::setStdoutSink(StdoutSink sink) {
    sink_ = std::move(sink);
}

void SshChannel::setReceiveWindow(quint32 bytes) {
    receiveWindow_ = bytes;
    takenSinceGrow_ = bytes;
    windowScratch_.reset();
    if (client_) client_->scheduleDrive();
}

// libssh has no call that just widens the window; a read asking for more than it has
// buffered plus the window sends the adjustment first. Everything buffered has been taken
// by our data callback (we are not paused), so the read itself finds nothing, and while we
// are paused the window is left as it is: the peer still waits for us.
void SshChannel::growWindow() {
    if (receiveWindow_ == 0 || readPaused_ || !started_ || !channel_ || closed_) return;
    // One adjustment per eighth of the window taken, not one per packet.
    if (takenSinceGrow_ < qint64(receiveWindow_ / 8)) return;
    takenSinceGrow_ = 0;
    if (!windowScratch_) windowScratch_.reset(new char[receiveWindow_]);
    const int n = ssh_channel_read_timeout(channel_, windowScratch_.get(), receiveWindow_, 0, 0);
    if (n > 0) {
        onData(nullptr, channel_, windowScratch_.get(), static_cast<uint32_t>(n), 0, this);
        if (client_) client_->scheduleDrive();
    }
}

void SshChannel::write(const QByteArray& data) {
    if (closed_ || eofRequested_ || data.isEmpty()) return;
    outbox_.push_back(data);
    outboxBytes_ += data.size();
    if (client_) client_->scheduleDrive();
}

bool SshChannel::flush() {
    if (!channel_ || closed_) return false;
    bool moved = false;
    while (!outbox_.empty()) {
        const QByteArray& front = outbox_.front();
        const qsizetype length = std::min(front.size() - outboxOffset_, kWriteChunk);
        const int written =
            ssh_channel_write(channel_, front.constData() + outboxOffset_, static_cast<uint32_t>(length));
        if (written < 0) {
            endWithError(client_ ? client_->libsshError() : QStringLiteral("write failed"));
            return moved;
        }
        if (written == 0) break;  // the peer's window is full: go on when it grows
        moved = true;
        outboxOffset_ += written;
        outboxBytes_ -= written;
        if (outboxOffset_ == front.size()) {
            outbox_.pop_front();
            outboxOffset_ = 0;
        }
    }
    if (outbox_.empty()) {
        if (eofRequested_ && !eofSent_) {
            eofSent_ = true;
            ssh_channel_send_eof(channel_);
        }
        if (moved) {
            QPointer<SshChannel> alive(this);
            Q_EMIT drained();
            if (!alive) return true;
        }
    }
    return moved;
}

void SshChannel::sendEof() {
    if (closed_ || eofRequested_) return;
    eofRequested_ = true;
    if (client_) client_->scheduleDrive();
}

void SshChannel::close() {
    if (closed_) return;
    closed_ = true;
    outbox_.clear();
    outboxBytes_ = 0;
    release();
    if (client_) client_->scheduleDrive();
}

void SshChannel::changePtySize(int cols, int rows) {
    if (channel_ && !closed_) ssh_channel_change_pty_size(channel_, cols, rows);
    if (client_) client_->scheduleDrive();
}

void SshChannel::setReadPaused(bool paused) {
    if (readPaused_ == paused) return;
    readPaused_ = paused;
    if (!paused && started_) {
        readBuffered();
        if (client_) client_->scheduleDrive();
    }
}

// Data libssh kept while we were paused is not announced again: read it out. It arrived
// before any end of the channel already queued, so it goes in front of that end.
void SshChannel::readBuffered() {
    if (!channel_ || closed_) {
        libsshHolds_ = false;
        return;
    }
    const auto isEnd = [](const Event& event) {
        return event.kind == EventKind::eof || event.kind == EventKind::closed;
    };
    const bool endQueued = std::any_of(inbox_.begin(), inbox_.end(), isEnd);
    char buffer[32 * 1024];
    for (int isStderr : {0, 1}) {
        QByteArray held;
        for (;;) {
            const int n = ssh_channel_read_nonblocking(channel_, buffer, sizeof(buffer), isStderr);
            if (n <= 0) break;
            if (endQueued)
                held.append(buffer, n);
            else
                onData(nullptr, channel_, buffer, static_cast<uint32_t>(n), isStderr, this);
        }
        if (!held.isEmpty()) {
            inboxBytes_ += held.size();
            inbox_.insert(std::find_if(inbox_.begin(), inbox_.end(), isEnd),
                          {isStderr ? EventKind::stderrData : EventKind::stdoutData, std::move(held)});
        }
    }
    libsshHolds_ = false;
}

void SshChannel::endWithError(const QString& error) {
    inbox_.clear();
    inboxBytes_ = 0;
    closed_ = true;
    release();
    if (!closeDelivered_) {
        closeDelivered_ = true;
        Q_EMIT closed(error);
    }
}

void SshChannel::release() {
    if (!channel_) return;
    ssh_remove_channel_callbacks(channel_, &callbacks_);
    // A channel the server refused to open has no number on the server's side: closing it
    // would send an EOF for a channel that does not exist, and OpenSSH drops the connection.
    if (client_ && client_->isOpen() && ssh_channel_is_open(channel_)) ssh_channel_close(channel_);
    ssh_channel_free(channel_);
    channel_ = nullptr;
}

}  // namespace ostrel
