/*
 * Turns SFTP requests into tasks over one SSH channel. A request method builds a packet, send()
 * gives it an id and a promise in pending_, and an expect function awaits the reply and turns it
 * into a value or an exception. Incoming bytes pass through take(), which cuts them into packets,
 * and then deliver(), which resolves the promise with the same id. Sessions end through fail(),
 * which rejects what is pending, wakes waiting producers and closes the channel. open() must
 * finish its version handshake before requests are sent.
 */
#include "core/files/sftp_client.h"

#include <sys/stat.h>

#include "core/async/timeout.h"
#include "core/files/sftp_wire.h"
#include "core/ssh/ssh_channel.h"
#include "core/ssh/ssh_client.h"

namespace ostrel {

using sftpwire::Builder;

// Attributes without permissions have no known type, so all three tests answer false for them.
bool SftpAttrs::isDir() const { return permissions && S_ISDIR(*permissions); }
bool SftpAttrs::isLink() const { return permissions && S_ISLNK(*permissions); }
bool SftpAttrs::isRegular() const { return permissions && S_ISREG(*permissions); }

namespace {

// Queued bytes the channel may hold before producers wait for it.
constexpr qint64 kSendRoom = 1 << 20;
constexpr quint32 kClientVersion = 3;
// Room for the answers of every read in flight (16 × 255 KiB) twice over, so that a long link
// is not held to libssh's own 1.2 MB per round trip.
constexpr quint32 kReceiveWindow = 8 << 20;

// Stands in when the server's own message is empty. A code outside the list keeps its number, so
// 42 reads "status 42".
QString codeText(quint32 code) {
    switch (code) {
        case sftpfx::eof: return QStringLiteral("end of file");
        case sftpfx::noSuchFile: return QStringLiteral("no such file");
        case sftpfx::permissionDenied: return QStringLiteral("permission denied");
        case sftpfx::failure: return QStringLiteral("failure");
        case sftpfx::badMessage: return QStringLiteral("bad message");
        case sftpfx::noConnection: return QStringLiteral("no connection");
        case sftpfx::connectionLost: return QStringLiteral("connection lost");
        case sftpfx::opUnsupported: return QStringLiteral("operation unsupported");
        default: return QStringLiteral("status %1").arg(code);
    }
}

[[noreturn]] void unexpected(const QString& what, quint8 type) {
    throw SftpError(QStringLiteral("%1: unexpected SFTP reply type %2").arg(what).arg(type));
}

// For replies where a status takes the place of the value asked for. It throws whatever the code
// is, since even an ok status brings no handle or attributes to return.
[[noreturn]] void throwStatus(const SftpClient::Reply& reply, const QString& what, const QByteArray& path) {
    const sftpwire::Status status = sftpwire::parseStatus(reply.body);
    throw SftpStatusError(status.code, status.message, what, path);
}

// The reply shapes; plain functions so that nothing touches the client after a suspension.
Task<void> expectOk(Task<SftpClient::Reply> pending, QString what, QByteArray path) {
    SftpClient::Reply reply = co_await pending;
    // Requests without a result are answered by a status alone, so here ok is the normal ending.
    if (reply.type != sftpwire::status) unexpected(what, reply.type);
    const sftpwire::Status status = sftpwire::parseStatus(reply.body);
    if (status.code != sftpfx::ok) throw SftpStatusError(status.code, status.message, what, path);
}

Task<SftpHandle> expectHandle(Task<SftpClient::Reply> pending, QString what, QByteArray path) {
    SftpClient::Reply reply = co_await pending;
    if (reply.type == sftpwire::status) throwStatus(reply, what, path);
    if (reply.type != sftpwire::handle) unexpected(what, reply.type);
    co_return sftpwire::parseHandle(reply.body);
}

Task<SftpAttrs> expectAttrs(Task<SftpClient::Reply> pending, QString what, QByteArray path) {
    SftpClient::Reply reply = co_await pending;
    if (reply.type == sftpwire::status) throwStatus(reply, what, path);
    if (reply.type != sftpwire::attrs) unexpected(what, reply.type);
    co_return sftpwire::parseAttrs(reply.body);
}

Task<QByteArray> expectData(Task<SftpClient::Reply> pending, quint32 length) {
    SftpClient::Reply reply = co_await pending;
    if (reply.type == sftpwire::status) {
        const sftpwire::Status status = sftpwire::parseStatus(reply.body);
        // The end of the file comes as a status, not as data. Turning it into an empty array lets
        // callers tell it from a failure without catching anything.
        if (status.code == sftpfx::eof) co_return QByteArray();
        throw SftpStatusError(status.code, status.message, QStringLiteral("read"), {});
    }
    if (reply.type != sftpwire::data) unexpected(QStringLiteral("read"), reply.type);
    QByteArray data = sftpwire::takeData(std::move(reply.body));
    // Callers place data by the offset and length they asked for, so a longer answer would run
    // into the range of the next read.
    if (data.size() > qsizetype(length))
        throw SftpError(QStringLiteral("read: the server sent more than was asked for"));
    co_return data;
}

Task<std::optional<std::vector<SftpName>>> expectNames(Task<SftpClient::Reply> pending) {
    SftpClient::Reply reply = co_await pending;
    if (reply.type == sftpwire::status) {
        const sftpwire::Status status = sftpwire::parseStatus(reply.body);
        // The end is nullopt rather than an empty vector, so a batch without names is not mistaken
        // for it.
        if (status.code == sftpfx::eof) co_return std::nullopt;
        throw SftpStatusError(status.code, status.message, QStringLiteral("readdir"), {});
    }
    if (reply.type != sftpwire::name) unexpected(QStringLiteral("readdir"), reply.type);
    co_return sftpwire::parseNames(reply.body);
}

Task<QByteArray> expectOneName(Task<SftpClient::Reply> pending, QByteArray path) {
    SftpClient::Reply reply = co_await pending;
    if (reply.type == sftpwire::status) throwStatus(reply, QStringLiteral("realpath"), path);
    if (reply.type != sftpwire::name) unexpected(QStringLiteral("realpath"), reply.type);
    std::vector<SftpName> names = sftpwire::parseNames(reply.body);
    // The reply has the same shape as a folder batch, but a resolved path must be exactly one
    // name; this also keeps front() valid.
    if (names.size() != 1) throw SftpError(QStringLiteral("realpath: expected one name"));
    co_return std::move(names.front().filename);
}

}  // namespace

// Gives "open /a/b: no such file", or "close: failure" when there is no path and so no space. The
// texts go into a single arg() call, so a "%1" inside a path is not taken for a placeholder. The
// base is built before the members, so serverMessage_ is still whole there and is moved from only
// afterwards.
SftpStatusError::SftpStatusError(quint32 code_, QString serverMessage_, const QString& request,
                                 const QByteArray& path)
    : SftpError(QStringLiteral("%1%2%3: %4")
                    .arg(request, path.isEmpty() ? QString() : QStringLiteral(" "), QString::fromUtf8(path),
                         serverMessage_.isEmpty() ? codeText(code_) : serverMessage_)),
      code(code_),
      serverMessage(std::move(serverMessage_)) {}

SftpClient::SftpClient(std::shared_ptr<SshChannel> channel) : channel_(std::move(channel)) {
    // Receiving is split in two: the sink only records packets while libssh is still in its
    // callback, and promises are resolved later, on stdoutTaken.
    channel_->setStdoutSink([this](QByteArrayView bytes) { take(bytes); });
    connect(channel_.get(), &SshChannel::stdoutTaken, this, &SftpClient::deliver);
    // What came before the channel started still comes the usual way.
    connect(channel_.get(), &SshChannel::stdoutData, this, [this](const QByteArray& data) {
        take(data);
        deliver();
    });
    connect(channel_.get(), &SshChannel::eof, this, [this] { fail(QStringLiteral("the server ended the session")); });
    connect(channel_.get(), &SshChannel::closed, this, [this](const QString& error) {
        fail(error.isEmpty() ? QStringLiteral("the channel closed") : error);
    });
    connect(channel_.get(), &SshChannel::drained, this, [this] {
        // Moved out before resolving, so a producer that asks for room again lands in a fresh list
        // and not in the one being walked.
        auto waiters = std::move(roomWaiters_);
        roomWaiters_.clear();
        for (auto& w : waiters) w.resolve();
    });
}

// The channel is shared and may outlive this object, so the signals and the sink, which hold a
// plain `this`, are cut first. fail() then rejects requests still waiting, without emitting
// closed() from a destructor.
SftpClient::~SftpClient() {
    if (channel_) {
        channel_->disconnect(this);
        channel_->setStdoutSink({});
    }
    fail(QStringLiteral("the SFTP client went away"), false);
}

Task<std::shared_ptr<SftpClient>> SftpClient::open(std::shared_ptr<SshClient> ssh, Clock& clock) {
    std::shared_ptr<SshChannel> channel = co_await ssh->openSubsystem(QStringLiteral("sftp"));
    std::shared_ptr<SftpClient> client(new SftpClient(std::move(channel)));
    // Read before ssh is moved into the client, which from then on shares ownership of the
    // connection.
    const Clock::Duration limit = ssh->limits().channelOpen;
    client->ssh_ = std::move(ssh);
    // The constructor has already set the sink and the signals, so the client is ready to receive
    // before start() runs.
    client->channel_->setReceiveWindow(kReceiveWindow);
    client->channel_->start();
    // A server that never answers must not keep us waiting for ever.
    Task<void> shake = withTimeout(client->handshake(), clock, limit, QStringLiteral("SFTP start"));
    try {
        co_await shake;
    } catch (...) {
        // Rejects the version promise if it is still set and closes the channel. When the
        // handshake has closed the session itself, this does nothing.
        client->close();
        throw;
    }
    co_return client;
}

Task<void> SftpClient::handshake() {
    Promise<Reply> answer;
    // The version reply carries no request id, so its promise lives outside pending_. It is set
    // before the write, so the answer finds it there.
    versionWaiter_ = answer;
    channel_->write(Builder(sftpwire::init, 0).finishInit(kClientVersion));
    Task<Reply> pending = answer.task();
    // `this` is kept alive by open(), which holds the client while it waits here.
    Reply reply = co_await pending;
    const sftpwire::Version version = sftpwire::parseVersion(reply.body);
    // Version 3 is the lowest accepted: a server answering 2 is refused, and the session is closed
    // before the error goes to open().
    if (version.version < 3) {
        close();
        throw SftpError(QStringLiteral("the server speaks SFTP version %1, 3 is needed").arg(version.version));
    }
    version_ = version.version;
    for (const auto& [name, data] : version.extensions)
        if (name == "posix-rename@openssh.com" && data == "1") posixRename_ = true;
}

bool SftpClient::isOpen() const { return !closed_; }

void SftpClient::close() {
    if (closed_) return;
    // An empty reason marks a close asked for on this side: later errors then say "closed" instead
    // of "ended", and closed() carries an empty text.
    fail(QString());
}

// Ends the session once; later calls return at the first test. closed_ is set before any promise
// is touched, so code woken here that sends or closes again meets a closed session. The reason is
// kept for requests made afterwards, which send() answers with the same message.
void SftpClient::fail(const QString& reason, bool notify) {
    if (closed_) return;
    closed_ = true;
    closeReason_ = reason;
    const QString message = reason.isEmpty() ? QStringLiteral("SFTP session closed")
                                             : QStringLiteral("SFTP session ended: %1").arg(reason);
    const auto error = std::make_exception_ptr(SftpError(message));
    // Taken out of the member first, so nothing that a rejection sets off can change the map
    // during the walk.
    auto pending = std::move(pending_);
    pending_.clear();
    for (auto& [id, promise] : pending) promise.reject(error);
    if (versionWaiter_) {
        versionWaiter_->reject(error);
        versionWaiter_.reset();
    }
    auto waiters = std::move(roomWaiters_);
    roomWaiters_.clear();
    // Producers are resolved, not rejected: they wake up and get the session's error from their
    // next request.
    for (auto& w : waiters) w.resolve();
    arrived_.clear();
    if (channel_) {
        // Disconnected before closing, so the channel's own closed signal does not come back here.
        channel_->disconnect(this);
        channel_->setStdoutSink({});
        channel_->close();
    }
    // Emitted last, when the state is settled, so a slot sees a session that has fully ended.
    if (notify) Q_EMIT closed(reason);
}

// Cuts packets straight out of libssh's buffer (one copy, into each packet's body). A server
// cannot make them pile up: more answers than requests in flight is an error at once.
void SftpClient::take(QByteArrayView bytes) {
    // After a stream error the place of the next packet is unknown, so later bytes are dropped.
    if (closed_ || !streamError_.isEmpty()) return;
    try {
        while (std::optional<sftpwire::Packet> packet = splitter_.next(bytes)) {
            arrived_.push_back(std::move(*packet));
            // With 2 requests pending and no handshake under way, a third undelivered packet is an
            // error. The version packet counts as one more while it is awaited.
            if (arrived_.size() > pending_.size() + (versionWaiter_ ? 1 : 0))
                throw SftpError(QStringLiteral("SFTP reply to no request (id %1)").arg(arrived_.back().id));
        }
    } catch (const SftpError& e) {
        // Only noted here, as this runs inside the callback; deliver() ends the session for it.
        streamError_ = e.message();
    }
}

void SftpClient::deliver() {
    try {
        // closed_ is tested on each round because whoever a reply wakes may close the session,
        // which also empties arrived_.
        while (!closed_ && !arrived_.empty()) {
            sftpwire::Packet packet = std::move(arrived_.front());
            arrived_.pop_front();
            // Matched by type alone. A second version packet finds no waiter and ends the session.
            if (packet.type == sftpwire::version) {
                if (!versionWaiter_) throw SftpError(QStringLiteral("unexpected SFTP version packet"));
                versionWaiter_->resolve(Reply{packet.type, std::move(packet.body)});
                versionWaiter_.reset();
                continue;
            }
            auto it = pending_.find(packet.id);
            if (it == pending_.end())
                throw SftpError(QStringLiteral("SFTP reply to no request (id %1)").arg(packet.id));
            // The entry leaves the map before the promise is resolved: the woken code may send new
            // requests, and inserting them could invalidate the iterator. requestsPending() then
            // no longer counts this one either.
            Promise<Reply> promise = std::move(it->second);
            pending_.erase(it);
            promise.resolve(Reply{packet.type, std::move(packet.body)});
        }
        // Checked after the queue is empty, so replies that arrived whole before the error still
        // reach their requests.
        if (!streamError_.isEmpty()) throw SftpError(streamError_);
    } catch (const SftpError& e) {
        fail(e.message());
    }
}

// Does not throw on a closed session but returns a failed task, so callers meet the error where
// they await the reply.
Task<SftpClient::Reply> SftpClient::send(Builder&& packet) {
    if (closed_) {
        const QString message = closeReason_.isEmpty()
                                    ? QStringLiteral("SFTP session closed")
                                    : QStringLiteral("SFTP session ended: %1").arg(closeReason_);
        return Task<Reply>::fromError(std::make_exception_ptr(SftpError(message)));
    }
    const quint32 id = nextId_++;
    Promise<Reply> promise;
    // Registered before the packet is written, so an answer always finds its promise. The first
    // request gets id 1.
    pending_.emplace(id, promise);
    channel_->write(packet.finish(id));
    return promise.task();
}

// Ready at once with 1 MiB (1048576 bytes) or less queued; with more, the task ends when the
// channel reports that it has drained. fail() also ends it, so a finished wait does not prove that
// the session is still open.
Task<void> SftpClient::waitForSendRoom() {
    if (closed_ || !channel_ || channel_->pendingWriteBytes() <= kSendRoom) return readyTask();
    Promise<void> room;
    roomWaiters_.push_back(room);
    return room.task();
}

// Like the other requests this is a plain function, not a coroutine: the packet goes to the
// channel during the call, so requests leave in call order even before anyone awaits them. The
// path is written into the packet first and then passed on for the error text.
Task<SftpHandle> SftpClient::openFile(QByteArray path, quint32 pflags, SftpAttrs attrs) {
    Builder b(sftpwire::open, path.size() + 64);
    b.string(path).u32(pflags).attrs(attrs);
    return expectHandle(send(std::move(b)), QStringLiteral("open"), std::move(path));
}

Task<void> SftpClient::closeHandle(SftpHandle handle) {
    Builder b(sftpwire::close);
    b.string(handle);
    return expectOk(send(std::move(b)), QStringLiteral("close"), {});
}

Task<QByteArray> SftpClient::read(SftpHandle handle, quint64 offset, quint32 length) {
    // A request for 1 MiB becomes 261120 bytes, so callers must advance by the size they receive.
    // The reply is checked against this reduced length.
    length = std::min(length, maxDataLength);
    Builder b(sftpwire::read);
    b.string(handle).u64(offset).u32(length);
    return expectData(send(std::move(b)), length);
}

// The data goes out as one request and is neither cut nor limited here; the caller must keep it
// within maxDataLength, as SftpFileWriter does.
Task<void> SftpClient::write(SftpHandle handle, quint64 offset, QByteArray data) {
    Builder b(sftpwire::write, handle.size() + data.size() + 16);
    b.string(handle).u64(offset).string(data);
    return expectOk(send(std::move(b)), QStringLiteral("write"), {});
}

Task<SftpAttrs> SftpClient::stat(QByteArray path) {
    Builder b(sftpwire::stat, path.size() + 4);
    b.string(path);
    return expectAttrs(send(std::move(b)), QStringLiteral("stat"), std::move(path));
}

// Describes a symbolic link itself where stat() follows it, so this is the call to pair with
// isLink().
Task<SftpAttrs> SftpClient::lstat(QByteArray path) {
    Builder b(sftpwire::lstat, path.size() + 4);
    b.string(path);
    return expectAttrs(send(std::move(b)), QStringLiteral("lstat"), std::move(path));
}

Task<void> SftpClient::setStat(QByteArray path, SftpAttrs attrs) {
    Builder b(sftpwire::setstat, path.size() + 40);
    b.string(path).attrs(attrs);
    return expectOk(send(std::move(b)), QStringLiteral("setstat"), std::move(path));
}

// The handle is for readDir(), called until it gives nullopt, and is released with closeHandle().
Task<SftpHandle> SftpClient::openDir(QByteArray path) {
    Builder b(sftpwire::opendir, path.size() + 4);
    b.string(path);
    return expectHandle(send(std::move(b)), QStringLiteral("opendir"), std::move(path));
}

Task<std::optional<std::vector<SftpName>>> SftpClient::readDir(SftpHandle handle) {
    Builder b(sftpwire::readdir);
    b.string(handle);
    return expectNames(send(std::move(b)));
}

// For files and links; the protocol has rmdir() for folders.
Task<void> SftpClient::remove(QByteArray path) {
    Builder b(sftpwire::remove, path.size() + 4);
    b.string(path);
    return expectOk(send(std::move(b)), QStringLiteral("remove"), std::move(path));
}

Task<void> SftpClient::mkdir(QByteArray path, SftpAttrs attrs) {
    Builder b(sftpwire::mkdir, path.size() + 40);
    b.string(path).attrs(attrs);
    return expectOk(send(std::move(b)), QStringLiteral("mkdir"), std::move(path));
}

Task<void> SftpClient::rmdir(QByteArray path) {
    Builder b(sftpwire::rmdir, path.size() + 4);
    b.string(path);
    return expectOk(send(std::move(b)), QStringLiteral("rmdir"), std::move(path));
}

// The server resolves the path, so a relative one such as "." comes back absolute.
Task<QByteArray> SftpClient::realPath(QByteArray path) {
    Builder b(sftpwire::realpath, path.size() + 4);
    b.string(path);
    return expectOneName(send(std::move(b)), std::move(path));
}

// An error names only `from`. In version 3 an existing `to` makes this fail; posixRename() is the
// call that replaces it.
Task<void> SftpClient::rename(QByteArray from, QByteArray to) {
    Builder b(sftpwire::rename, from.size() + to.size() + 8);
    b.string(from).string(to);
    return expectOk(send(std::move(b)), QStringLiteral("rename"), std::move(from));
}

Task<void> SftpClient::posixRename(QByteArray from, QByteArray to) {
    // Refused without sending anything unless the handshake saw the extension.
    if (!posixRename_)
        return Task<void>::fromError(
            std::make_exception_ptr(SftpError(QStringLiteral("the server does not offer posix-rename"))));
    Builder b(sftpwire::extended, from.size() + to.size() + 40);
    // An extended request starts with the extension's name; its own fields, here the two paths,
    // follow.
    b.string("posix-rename@openssh.com").string(from).string(to);
    return expectOk(send(std::move(b)), QStringLiteral("posix-rename"), std::move(from));
}

}  // namespace ostrel
