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

#include "core/async/task.h"
#include "core/errors/errors.h"

namespace ostrel {

class SshClient;
class SshChannel;

// File attributes; a field is absent when the server did not send it.
struct SftpAttrs {
    std::optional<quint64> size;
    std::optional<quint32> uid, gid, permissions, atime, mtime;

    // From the file type bits of `permissions` (all false when it is absent).
    bool isDir() const;
    bool isLink() const;
    bool isRegular() const;
};

struct SftpName {
    QByteArray filename;
    SftpAttrs attrs;
};

// Status codes of SFTP version 3.
namespace sftpfx {
constexpr quint32 ok = 0, eof = 1, noSuchFile = 2, permissionDenied = 3, failure = 4,
                  badMessage = 5, noConnection = 6, connectionLost = 7, opUnsupported = 8;
}

// Open flags of SFTP version 3.
namespace sftpopen {
constexpr quint32 read = 0x01, write = 0x02, append = 0x04, creat = 0x08, trunc = 0x10, excl = 0x20;
}

// Something went wrong with the SFTP session itself: it closed, or the server broke the
// protocol. Pending and later requests fail with it.
class SftpError : public OstrelError {
public:
    using OstrelError::OstrelError;
};

// The server answered a request with a failure status. The message names the request and
// the path, e.g. "stat /srv/x: no such file (No such file)".
class SftpStatusError : public SftpError {
public:
    SftpStatusError(quint32 code, QString serverMessage, const QString& request, const QByteArray& path);
    quint32 code;
    QString serverMessage;
};

using SftpHandle = QByteArray;

class SftpClient : public QObject, public std::enable_shared_from_this<SftpClient> {
    Q_OBJECT

public:
    // Opens the "sftp" subsystem on an authenticated connection and does the version
    // handshake.
    static Task<std::shared_ptr<SftpClient>> open(std::shared_ptr<SshClient> ssh);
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

    Task<Reply> request(quint8 type, QByteArray payload);
    void onData(const QByteArray& data);
    void fail(const QString& reason);
    Task<void> handshake();
    Task<void> expectStatus(quint8 type, QByteArray payload, QString what, QByteArray path);
    Task<SftpHandle> expectHandle(quint8 type, QByteArray payload, QString what, QByteArray path);
    Task<SftpAttrs> expectAttrs(quint8 type, QByteArray payload, QString what, QByteArray path);

    std::shared_ptr<SshChannel> channel_;
    std::shared_ptr<SshClient> ssh_;
    QByteArray inbuf_;
    qsizetype inbufStart_ = 0;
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
    static inline int requestsInFlight = 64;
    static inline quint32 requestLength = 32 * 1024;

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

    std::shared_ptr<SftpClient> client_;
    SftpHandle handle_;
    QByteArray path_;
    std::deque<Task<void>> inFlight_;
    quint64 offset_ = 0;
    bool closed_ = false;
};

}  // namespace ostrel
