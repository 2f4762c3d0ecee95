#pragma once

// An SFTP version 3 client over the "sftp" subsystem channel of an SSH connection, driven by
// the event loop: every request is a task, and any number of them may be in flight at once
// (each answer is matched to its request by id). Everything the server sends is bounded
// (see sftp_wire.h), so a hostile server cannot make us allocate without limit.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/async/clock.h"
#include "core/async/task.h"
#include "core/files/sftp_types.h"
#include "core/files/sftp_wire.h"

namespace ostrel {

class SshClient;
class SshChannel;

using SftpHandle = QByteArray;

class SftpClient : public QObject, public std::enable_shared_from_this<SftpClient> {
    Q_OBJECT

public:
    // Opens the "sftp" subsystem on an authenticated connection and does the version
    // handshake, within the connection's channel-open time limit (a TimeoutError after it).
    static Task<std::shared_ptr<SftpClient>> open(std::shared_ptr<SshClient> ssh, Clock& clock = Clock::system());
    ~SftpClient() override;

    bool hasPosixRename() const { return posixRename_; }
    quint32 serverVersion() const { return version_; }

    Task<SftpHandle> openFile(QByteArray path, quint32 pflags, SftpAttrs attrs = {});
    Task<void> closeHandle(SftpHandle handle);
    // Up to `length` bytes; fewer when the server sends a short read, empty at end of file.
    Task<QByteArray> read(SftpHandle handle, quint64 offset, quint32 length);
    Task<void> write(SftpHandle handle, quint64 offset, QByteArray data);
    Task<SftpAttrs> stat(QByteArray path);
    Task<SftpAttrs> lstat(QByteArray path);
    Task<void> setStat(QByteArray path, SftpAttrs attrs);
    Task<SftpHandle> openDir(QByteArray path);
    // The next batch of names; nothing at the end of the folder.
    Task<std::optional<std::vector<SftpName>>> readDir(SftpHandle handle);
    Task<void> remove(QByteArray path);
    Task<void> mkdir(QByteArray path, SftpAttrs attrs = {});
    Task<void> rmdir(QByteArray path);
    Task<QByteArray> realPath(QByteArray path);
    Task<void> rename(QByteArray from, QByteArray to);
    // posix-rename@openssh.com: replaces `to` atomically; only when hasPosixRename().
    Task<void> posixRename(QByteArray from, QByteArray to);

    // Finishes once the channel has taken what is queued down to a moderate amount, so a
    // fast producer does not queue without bound.
    Task<void> waitForSendRoom();

    // Requests sent and not answered yet.
    qsizetype requestsPending() const { return qsizetype(pending_.size()); }

    // Closes the channel; pending requests fail.
    void close();
    bool isOpen() const;

    // The largest read or write length worth asking for (the server's cap).
    static constexpr quint32 maxDataLength = 255 * 1024;

Q_SIGNALS:
    // The session ended (error is empty after close()).
    void closed(const QString& error);

public:
    // Answer of one request, already checked for its shape (see sftp_wire.h).
    struct Reply {
        quint8 type = 0;
        QByteArray body;  // after the id
    };

private:
    explicit SftpClient(std::shared_ptr<SshChannel> channel);

    Task<Reply> send(sftpwire::Builder&& packet);
    void take(QByteArrayView bytes);  // inside libssh's callback: only records
    void deliver();
    void fail(const QString& reason, bool notify = true);
    Task<void> handshake();

    std::shared_ptr<SshChannel> channel_;
    std::shared_ptr<SshClient> ssh_;
    sftpwire::Splitter splitter_;
    // Packets cut by take() and not delivered yet, and why the stream went bad (if it did).
    std::deque<sftpwire::Packet> arrived_;
    QString streamError_;
    quint32 nextId_ = 1;
    std::unordered_map<quint32, Promise<Reply>> pending_;
    std::optional<Promise<Reply>> versionWaiter_;
    std::vector<Promise<void>> roomWaiters_;
    quint32 version_ = 0;
    bool posixRename_ = false;
    bool closed_ = false;
    QString closeReason_;
};

// Reads a whole file with many READ requests in flight; chunks come in file order.
class SftpFileReader {
public:
    static Task<std::unique_ptr<SftpFileReader>> open(std::shared_ptr<SftpClient> client, QByteArray path);
    ~SftpFileReader();

    // The next chunk; nothing at end of file. Short reads are asked again for the rest.
    Task<std::optional<QByteArray>> next();
    // Closes the handle (also when requests are still in flight).
    Task<void> close();

    // In-flight requests and their length (tests and the bench change them).
    // The server's largest read: a quarter of the requests, events and wake-ups per byte that
    // 64 KiB reads take, with as many bytes in flight as 64 of those.
    static inline int requestsInFlight = 16;
    static inline quint32 requestLength = SftpClient::maxDataLength;

private:
    struct Pending {
        quint64 offset;
        quint32 length;
        Task<QByteArray> reply;
    };
    SftpFileReader(std::shared_ptr<SftpClient> client, SftpHandle handle, QByteArray path);
    void fill();

    std::shared_ptr<SftpClient> client_;
    SftpHandle handle_;
    QByteArray path_;
    std::deque<Pending> inFlight_;
    quint64 nextOffset_ = 0;
    bool atEnd_ = false;
    bool closed_ = false;
};

// Writes a whole file with many WRITE requests in flight.
class SftpFileWriter {
public:
    static Task<std::unique_ptr<SftpFileWriter>> open(std::shared_ptr<SftpClient> client, QByteArray path,
                                                      quint32 pflags, SftpAttrs attrs = {});
    ~SftpFileWriter();

    // Returns once there is room in the in-flight window; errors of earlier writes surface
    // here.
    Task<void> write(QByteArray chunk);
    // Waits for every acknowledgement, then closes the handle.
    Task<void> finish();
    // Closes the handle without waiting for success; never fails.
    Task<void> abort();

    quint64 bytesWritten() const { return offset_; }

    static inline int requestsInFlight = 64;
    static inline quint32 requestLength = 32 * 1024;

private:
    SftpFileWriter(std::shared_ptr<SftpClient> client, SftpHandle handle, QByteArray path);
    Task<void> awaitWrite(Task<void> pending);

    std::shared_ptr<SftpClient> client_;
    SftpHandle handle_;
    QByteArray path_;
    std::deque<Task<void>> inFlight_;
    quint64 offset_ = 0;
    bool closed_ = false;
    bool failed_ = false;
};

}  // namespace ostrel
