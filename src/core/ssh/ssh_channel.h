#pragma once

// One channel of an SSH connection: an exec or shell session, a forwarded TCP connection
// or a subsystem. Data arrives through signals on the UI thread; writes are queued and sent
// as fast as the peer's window allows, so nothing is dropped when the window is full.

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QPointer>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

class SshClient;

class SshChannel : public QObject {
    Q_OBJECT

public:
    ~SshChannel() override;

    // Nothing is delivered before this: connect to the signals, then start. (Data can
    // arrive in the very pass that opens the channel, before its owner has it.)
    void start();

    // Queues bytes for the peer (its standard input).
    void write(const QByteArray& data);
    // Sends end-of-file once everything queued before has been sent.
    void sendEof();
    // Closes the channel (queued bytes that could not be sent yet are dropped).
    void close();
    // Window-change request of a channel with a pseudo-terminal.
    void changePtySize(int cols, int rows);

    // Bytes queued and not yet taken by the peer's window.
    qint64 pendingWriteBytes() const { return outboxBytes_; }
    // While paused, incoming data waits in the library (up to its window) instead of being
    // delivered: the peer slows down instead of us buffering without end.
    void setReadPaused(bool paused);
    // Lets the peer send up to `bytes` ahead of what we have taken. libssh keeps about 1.2 MB
    // open, which caps a bulk download at 1.2 MB per round trip on a long link.
    void setReceiveWindow(quint32 bytes);

    // A bulk reader may take standard output straight from libssh's buffer instead of through
    // stdoutData, which saves copying every byte into our own queue first. The sink runs inside
    // libssh's callback: it may only record the bytes, never call the channel, the client or
    // libssh. stdoutTaken() then follows in order with the other events. Not while paused.
    using StdoutSink = std::function<void(QByteArrayView bytes)>;
    void setStdoutSink(StdoutSink sink);

    bool isOpen() const { return !closed_; }
    bool eofReceived() const { return eofReceived_; }
    std::optional<int> exitStatus() const { return exitStatus_; }

Q_SIGNALS:
    void stdoutData(const QByteArray& data);
    // Bytes went to the stdout sink since the last time.
    void stdoutTaken();
    void stderrData(const QByteArray& data);
    void eof();
    void exitStatusReceived(int status);
    // The channel ended: `error` is empty for a normal close, else why it ended (for
    // example the connection was lost).
    void closed(const QString& error);
    // Everything queued was taken by the peer's window.
    void drained();

private:
    friend class SshClient;

    enum class EventKind { stdoutData, stderrData, stdoutTaken, eof, exitStatus, closed };
    struct Event {
        EventKind kind;
        QByteArray data;
        int status = 0;
    };

    SshChannel(SshClient* client, ssh_channel channel);

    // Called from libssh while it reads packets: only record, never call back into it.
    static int onData(ssh_session, ssh_channel, void* data, uint32_t length, int isStderr, void* self);
    static void onEof(ssh_session, ssh_channel, void* self);
    static void onClose(ssh_session, ssh_channel, void* self);
    static void onExitStatus(ssh_session, ssh_channel, int status, void* self);

    // Driven by the client, outside libssh callbacks.
    void dispatch();
    bool flush();  // true when bytes moved
    void readBuffered();
    void growWindow();
    void endWithError(const QString& error);
    void release();
    bool hasEvents() const { return !inbox_.empty(); }

    QPointer<SshClient> client_;
    ssh_channel channel_ = nullptr;
    ssh_channel_callbacks_struct callbacks_{};

    std::deque<Event> inbox_;
    StdoutSink sink_;
    bool hasQueuedStdout() const;
    qint64 inboxBytes_ = 0;
    bool started_ = false;
    bool readPaused_ = false;
    // Our data callback refused bytes (paused with a full inbox): libssh keeps them, and they
    // came before any end of the channel it reports meanwhile.
    bool libsshHolds_ = false;
    quint32 receiveWindow_ = 0;
    qint64 takenSinceGrow_ = 0;
    std::unique_ptr<char[]> windowScratch_;

    std::deque<QByteArray> outbox_;
    qsizetype outboxOffset_ = 0;
    qint64 outboxBytes_ = 0;

    bool eofRequested_ = false;
    bool eofSent_ = false;
    bool eofReceived_ = false;
    bool closed_ = false;
    bool closeDelivered_ = false;
    std::optional<int> exitStatus_;
};

}  // namespace ostrel
