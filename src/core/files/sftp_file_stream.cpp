/*
 * Reads and writes whole files through a window of overlapping requests on a shared SftpClient.
 * The reader sends reads ahead of the caller; next() takes answers from the front of inFlight_, so
 * chunks come in file order, and fill() tops the window up. The writer cuts chunks into pieces,
 * sends them at a running offset and awaits the oldest acknowledgement when the window is full.
 * Requests given up early go through discard(), and closed_ keeps the handle from being closed
 * twice.
 */
#include "core/files/sftp_client.h"

namespace ostrel {

namespace {

// Lets a request run on whose answer nobody wants any more: its error (say the session
// closed meanwhile) is not reported as unhandled.
template <class T>
void discard(Task<T> task) {
    if (!task.isValid()) return;
    // The callback owns the task it is set on, which keeps the task alive until its answer comes.
    // result() is called only to take the error out.
    auto holder = std::make_shared<Task<T>>(std::move(task));
    holder->onDone([holder] {
        try {
            holder->result();
        } catch (...) {
        }
    });
}

// Takes both parameters by value, so the coroutine owns them and can finish after the reader or
// writer that started it is gone.
Task<void> closeQuietly(std::shared_ptr<SftpClient> client, SftpHandle handle) {
    try {
        Task<void> closing = client->closeHandle(std::move(handle));
        co_await closing;
    } catch (...) {
    }
}

}  // namespace

// ---- reader -------------------------------------------------------------------------------

SftpFileReader::SftpFileReader(std::shared_ptr<SftpClient> client, SftpHandle handle, QByteArray path)
    : client_(std::move(client)), handle_(std::move(handle)), path_(std::move(path)) {}

SftpFileReader::~SftpFileReader() {
    if (closed_) return;
    for (Pending& p : inFlight_) discard(std::move(p.reply));
    // A destructor cannot wait, so the close request runs on by itself.
    discard(closeQuietly(client_, handle_));
}

Task<std::unique_ptr<SftpFileReader>> SftpFileReader::open(std::shared_ptr<SftpClient> client, QByteArray path) {
    Task<SftpHandle> opening = client->openFile(path, sftpopen::read);
    SftpHandle handle = co_await opening;
    std::unique_ptr<SftpFileReader> reader(new SftpFileReader(std::move(client), std::move(handle), std::move(path)));
    reader->fill();
    co_return reader;
}

// With the default settings the first call sends 16 reads of 261120 bytes at offsets 0 to 3916800
// and leaves nextOffset_ at 4177920. At least one read is kept going even if the setting is 0,
// since next() takes an empty window for the end of the file.
void SftpFileReader::fill() {
    const quint32 length = std::clamp<quint32>(requestLength, 1, SftpClient::maxDataLength);
    while (!atEnd_ && !closed_ && int(inFlight_.size()) < std::max(requestsInFlight, 1)) {
        inFlight_.push_back({nextOffset_, length, client_->read(handle_, nextOffset_, length)});
        nextOffset_ += length;
    }
}

Task<std::optional<QByteArray>> SftpFileReader::next() {
    if (closed_) throw SftpError(QStringLiteral("read %1: the file is closed").arg(QString::fromUtf8(path_)));
    for (;;) {
        if (inFlight_.empty()) co_return std::nullopt;
        Pending front = std::move(inFlight_.front());
        inFlight_.pop_front();
        QByteArray data;
        try {
            data = co_await front.reply;
        } catch (const SftpStatusError& e) {
            // The client knows only the handle, so the path is added to the error here.
            throw SftpStatusError(e.code, e.serverMessage, QStringLiteral("read"), path_);
        }
        if (data.isEmpty()) {
            // End of file: everything asked for beyond it ends there too.
            atEnd_ = true;
            for (Pending& p : inFlight_) discard(std::move(p.reply));
            inFlight_.clear();
            co_return std::nullopt;
        }
        if (data.size() < qsizetype(front.length)) {
            // A short read: ask again for the rest before anything later is handed out.
            const quint64 offset = front.offset + quint64(data.size());
            const quint32 rest = front.length - quint32(data.size());
            // With 261120 bytes asked for at 0 and 100000 received, the rest is 161120 bytes at
            // 100000. It goes to the front, ahead of the reads for later offsets.
            inFlight_.push_front({offset, rest, client_->read(handle_, offset, rest)});
        }
        fill();
        co_return data;
    }
}

Task<void> SftpFileReader::close() {
    if (closed_) co_return;
    // Set before the wait, so the destructor does not close the handle again if the reader goes
    // away meanwhile.
    closed_ = true;
    for (Pending& p : inFlight_) discard(std::move(p.reply));
    inFlight_.clear();
    Task<void> closing = client_->closeHandle(handle_);
    co_await closing;
}

// ---- writer -------------------------------------------------------------------------------

SftpFileWriter::SftpFileWriter(std::shared_ptr<SftpClient> client, SftpHandle handle, QByteArray path)
    : client_(std::move(client)), handle_(std::move(handle)), path_(std::move(path)) {}

SftpFileWriter::~SftpFileWriter() {
    if (closed_) return;
    for (Task<void>& t : inFlight_) discard(std::move(t));
    discard(closeQuietly(client_, handle_));
}

Task<std::unique_ptr<SftpFileWriter>> SftpFileWriter::open(std::shared_ptr<SftpClient> client, QByteArray path,
                                                           quint32 pflags, SftpAttrs attrs) {
    // The write flag is added here; flags such as create or truncate must come from the caller.
    Task<SftpHandle> opening = client->openFile(path, pflags | sftpopen::write, attrs);
    SftpHandle handle = co_await opening;
    co_return std::unique_ptr<SftpFileWriter>(
        new SftpFileWriter(std::move(client), std::move(handle), std::move(path)));
}

Task<void> SftpFileWriter::write(QByteArray chunk) {
    if (closed_ || failed_)
        throw SftpError(QStringLiteral("write %1: the file is closed").arg(QString::fromUtf8(path_)));
    const qsizetype piece = std::clamp<quint32>(requestLength, 1, SftpClient::maxDataLength);
    // An 80 KiB chunk in 32 KiB pieces becomes writes of 32, 32 and 16 KiB. An empty chunk sends
    // nothing.
    for (qsizetype at = 0; at < chunk.size(); at += piece) {
        while (int(inFlight_.size()) >= std::max(requestsInFlight, 1)) {
            Task<void> oldest = std::move(inFlight_.front());
            inFlight_.pop_front();
            // The error thrown here may belong to a piece of an earlier chunk.
            co_await awaitWrite(std::move(oldest));
        }
        QByteArray part = (at == 0 && chunk.size() <= piece) ? chunk : chunk.mid(at, piece);
        inFlight_.push_back(client_->write(handle_, offset_, std::move(part)));
        // Moves on when a piece is sent, not when it is acknowledged, so bytesWritten() also
        // counts pieces still in flight.
        offset_ += quint64(std::min(piece, chunk.size() - at));
        // A second limit beside the number of requests: the bytes still queued in the channel.
        Task<void> room = client_->waitForSendRoom();
        co_await room;
    }
}

Task<void> SftpFileWriter::awaitWrite(Task<void> pending) {
    try {
        co_await pending;
    } catch (const SftpStatusError& e) {
        // Stays set, so later calls of write() refuse to go on after a gap in the file.
        failed_ = true;
        throw SftpStatusError(e.code, e.serverMessage, QStringLiteral("write"), path_);
    } catch (...) {
        failed_ = true;
        throw;
    }
}

Task<void> SftpFileWriter::finish() {
    if (closed_) co_return;
    std::exception_ptr first;
    while (!inFlight_.empty()) {
        Task<void> oldest = std::move(inFlight_.front());
        inFlight_.pop_front();
        try {
            co_await awaitWrite(std::move(oldest));
        } catch (...) {
            // The remaining answers are still awaited, but the first error is the one reported.
            if (!first) first = std::current_exception();
        }
    }
    closed_ = true;
    if (first) {
        // The close must not replace the write error, so its own failure is swallowed; without a
        // write error it reaches the caller.
        Task<void> closing = closeQuietly(client_, handle_);
        co_await closing;
        std::rethrow_exception(first);
    }
    Task<void> closing = client_->closeHandle(handle_);
    co_await closing;
}

Task<void> SftpFileWriter::abort() {
    if (closed_) co_return;
    // A finish() after this returns at once.
    closed_ = true;
    for (Task<void>& t : inFlight_) discard(std::move(t));
    inFlight_.clear();
    Task<void> closing = closeQuietly(client_, handle_);
    co_await closing;
}

}  // namespace ostrel
