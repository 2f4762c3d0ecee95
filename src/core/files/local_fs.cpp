/*
 * Does local file work in blocking helpers that run in the background and come back as tasks;
 * chmod goes through a helper program instead. Reading keeps one chunk ahead of the consumer, and
 * writing keeps one write in flight while the next batch is gathered. Both hold their descriptor
 * in a shared state that every background job also owns, so it outlives the source or coroutine
 * that started the job. Failed system calls surface as FileSystemError with the errno, and refused
 * files or oversized folders as TransferError.
 */
#include "core/files/local_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <mutex>
#include <vector>

#include "core/async/background.h"
#include "core/async/timed_process.h"
#include "core/files/file_errors.h"

namespace ostrel {

namespace {

QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

// A link is not special in itself: a dangling one is listed with its own mode and must not look
// like a device.
bool isSpecialMode(mode_t mode) {
    return !S_ISREG(mode) && !S_ISDIR(mode) && !S_ISLNK(mode);
}

// `isLink` is passed in because a status taken through a link describes the target and no longer
// shows that a link was there.
FsEntry entryOf(const QString& path, const struct stat& status, bool isLink) {
    FsEntry entry;
    entry.name = Fs::basename(path);
    entry.path = path;
    entry.isDir = S_ISDIR(status.st_mode);
    entry.size = status.st_size;
    entry.modified = QDateTime::fromSecsSinceEpoch(status.st_mtim.tv_sec, Qt::UTC);
    entry.mode = static_cast<int>(status.st_mode & 0777);
    entry.specialBits = static_cast<int>(status.st_mode & 07000);
    entry.isLink = isLink;
    entry.isSpecial = isSpecialMode(status.st_mode);
    return entry;
}

// ENOTDIR counts as absent too: with a regular file at "/a", nothing can exist at "/a/b".
bool isAbsentError(int code) {
    return code == ENOENT || code == ENOTDIR;
}

std::optional<FsEntry> statBlocking(const QString& path, bool follow) {
    struct stat status {};
    const int rc = follow ? ::stat(native(path).constData(), &status)
                          : ::lstat(native(path).constData(), &status);
    if (rc != 0) {
        if (isAbsentError(errno)) return std::nullopt;
        throwErrno(path, errno);
    }
    return entryOf(path, status, S_ISLNK(status.st_mode));
}

// Closes the folder on every way out, including the throws while its names are read.
class DirCloser {
public:
    explicit DirCloser(DIR* dir) : dir_(dir) {}
    ~DirCloser() {
        if (dir_) ::closedir(dir_);
    }
    DirCloser(const DirCloser&) = delete;
    DirCloser& operator=(const DirCloser&) = delete;

private:
    DIR* dir_;
};

// The names in a folder, without "." and "..", at most Fs::maxListing of them.
std::vector<QByteArray> namesIn(const QString& folder, DIR* dir) {
    std::vector<QByteArray> names;
    for (;;) {
        // readdir returns null both at the end and on failure, and only errno tells them apart, so
        // it is cleared before each call.
        errno = 0;
        const dirent* item = ::readdir(dir);
        if (!item) {
            if (errno != 0) throwErrno(folder, errno);
            return names;
        }
        const QByteArray name(item->d_name);
        if (name == "." || name == "..") continue;
        // Checked before adding, so a folder with exactly maxListing names passes and one more
        // fails.
        if (names.size() >= Fs::maxListing) throw TransferError(TransferProblem::tooManyEntries, folder);
        names.push_back(name);
    }
}

std::vector<FsEntry> listBlocking(const QString& folder) {
    DIR* dir = ::opendir(native(folder).constData());
    if (!dir) throwErrno(folder, errno);
    DirCloser closer(dir);
    // The names are looked up relative to the open folder, so they still refer to it if its path
    // is renamed meanwhile. The descriptor belongs to `dir` and must not be closed separately.
    const int fd = ::dirfd(dir);
    std::vector<FsEntry> entries;
    for (const QByteArray& name : namesIn(folder, dir)) {
        const QString path = Fs::join(folder, QFile::decodeName(name));
        struct stat own {};
        if (::fstatat(fd, name.constData(), &own, AT_SYMLINK_NOFOLLOW) != 0) {
            if (isAbsentError(errno)) continue;  // gone since the folder was read
            throwErrno(path, errno);
        }
        if (!S_ISLNK(own.st_mode)) {
            entries.push_back(entryOf(path, own, false));
            continue;
        }
        struct stat target {};
        // Without the NOFOLLOW flag this describes the target, so size, mode and folder flag are
        // the target's while name and path stay the link's.
        if (::fstatat(fd, name.constData(), &target, 0) == 0) {
            entries.push_back(entryOf(path, target, true));
        } else {
            // A link to nothing (or to what we may not read) is listed as itself.
            FsEntry entry = entryOf(path, own, true);
            entry.isDir = false;
            entries.push_back(std::move(entry));
        }
    }
    sortEntries(entries);
    return entries;
}

// Deletes a tree without recursion and without following any link.
void removeBlocking(const QString& path) {
    struct stat status {};
    if (::lstat(native(path).constData(), &status) != 0) throwErrno(path, errno);
    if (!S_ISDIR(status.st_mode)) {
        if (::unlink(native(path).constData()) != 0) throwErrno(path, errno);
        return;
    }
    struct Pending {
        QString path;
        bool emptied = false;
    };
    // A folder is seen twice: first its files go and its subfolders are pushed above it, then,
    // once those are gone, it is removed itself. For "/a" holding "/a/b", the stack grows to "/a",
    // "/a/b", and rmdir takes "/a/b" before "/a".
    std::vector<Pending> stack{{path}};
    while (!stack.empty()) {
        if (stack.back().emptied) {
            if (::rmdir(native(stack.back().path).constData()) != 0) throwErrno(stack.back().path, errno);
            stack.pop_back();
            continue;
        }
        stack.back().emptied = true;
        // A copy, because push_back below may move the stack's elements and leave a reference
        // dangling.
        const QString folder = stack.back().path;
        DIR* dir = ::opendir(native(folder).constData());
        if (!dir) throwErrno(folder, errno);
        DirCloser closer(dir);
        const int fd = ::dirfd(dir);
        // All names are collected before the first deletion, so readdir does not run over a folder
        // that is changing. A folder over the limit fails before anything in it is deleted.
        for (const QByteArray& name : namesIn(folder, dir)) {
            const QString child = Fs::join(folder, QFile::decodeName(name));
            struct stat own {};
            if (::fstatat(fd, name.constData(), &own, AT_SYMLINK_NOFOLLOW) != 0) throwErrno(child, errno);
            // The status is the entry's own, so a link to a folder is unlinked here and not
            // descended into.
            if (S_ISDIR(own.st_mode)) {
                stack.push_back({child});
            } else if (::unlinkat(fd, name.constData(), 0) != 0) {
                throwErrno(child, errno);
            }
        }
    }
}

// One open file of `read`, shared with the workers that use it.
struct ReadState {
    // Held for a whole chunk read, so a close waits for it and cannot pull the descriptor away
    // from a running read.
    std::mutex mutex;
    QString path;
    int fd = -1;
    bool finished = false;

    // The caller holds the mutex, except in the destructor, where no other owner is left. Setting
    // `finished` makes later reads report the end instead of opening the file again.
    void closeLocked() {
        if (fd >= 0) ::close(fd);
        fd = -1;
        finished = true;
    }
    ~ReadState() { closeLocked(); }
};

std::optional<QByteArray> readChunkBlocking(ReadState& state) {
    std::lock_guard lock(state.mutex);
    if (state.finished) return std::nullopt;
    try {
        if (state.fd < 0) {
            // Opened without waiting, so a FIFO put in the file's place cannot hang us; only a
            // regular file is read.
            const int fd = ::open(native(state.path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
            if (fd < 0) throwErrno(state.path, errno);
            state.fd = fd;
            // Asks the open descriptor, not the path, so the file checked is the very one that
            // will be read.
            struct stat status {};
            if (::fstat(fd, &status) != 0) throwErrno(state.path, errno);
            if (!S_ISREG(status.st_mode)) throw TransferError(TransferProblem::notRegularFile, state.path);
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        }
        QByteArray chunk(LocalFs::kChunk, Qt::Uninitialized);
        qsizetype filled = 0;
        // read may return less than asked for, so the loop goes on until the chunk is full or the
        // file ends. A file of 600 KiB gives chunks of 256, 256 and 88 KiB, then nothing.
        while (filled < chunk.size()) {
            const ssize_t got = ::read(state.fd, chunk.data() + filled, static_cast<size_t>(chunk.size() - filled));
            if (got < 0) {
                if (errno == EINTR) continue;
                throwErrno(state.path, errno);
            }
            if (got == 0) break;
            filled += got;
        }
        if (filled == 0) {
            state.closeLocked();
            return std::nullopt;
        }
        chunk.truncate(filled);
        return chunk;
    } catch (...) {
        // A failure also ends the stream: the error is reported once, and a further read returns
        // nothing.
        state.closeLocked();
        throw;
    }
}

using ChunkTask = Task<std::optional<QByteArray>>;

// The job holds its own reference to the state, so the source may be destroyed while the read
// runs.
ChunkTask readChunk(const std::shared_ptr<ReadState>& state) {
    return runInBackground([state] { return readChunkBlocking(*state); });
}

// A chunk read ahead that nobody will take: its error (if any) is expected, not "uncaught".
void dropQuietly(ChunkTask task) {
    // The callback owns the task, so the task stays around until its result has been taken and any
    // error swallowed.
    auto held = std::make_shared<ChunkTask>(std::move(task));
    held->onDone([held] {
        try {
            held->result();
        } catch (...) {
        }
    });
}

struct Reading {
    std::shared_ptr<ReadState> state;
    std::optional<ChunkTask> ahead;
};

// The next chunk is read while the consumer writes this one.
ChunkTask pullLocal(std::shared_ptr<Reading> reading) {
    // Only the first pull finds nothing ahead and starts its own read, which opens the file. Pulls
    // must not overlap: a second one begun before the first is done would also start its own read,
    // and the chunks could arrive out of order.
    ChunkTask current = reading->ahead ? std::move(*reading->ahead) : readChunk(reading->state);
    // A moved-from optional still counts as filled, so it is emptied by hand.
    reading->ahead.reset();
    std::optional<QByteArray> chunk = co_await current;
    // Nothing is read ahead after the end, and a failed read leaves by exception before reaching
    // this.
    if (chunk) reading->ahead = readChunk(reading->state);
    co_return chunk;
}

class LocalSource final : public ByteSource {
public:
    explicit LocalSource(QString path) : reading_(std::make_shared<Reading>()) {
        reading_->state = std::make_shared<ReadState>();
        reading_->state->path = std::move(path);
    }
    // The descriptor needs no care here: ReadState closes it when the last job using it lets go.
    ~LocalSource() override {
        if (reading_->ahead) dropQuietly(std::move(*reading_->ahead));
    }

    ChunkTask next() override { return pullLocal(reading_); }
    Task<void> close() override {
        if (reading_->ahead) {
            dropQuietly(std::move(*reading_->ahead));
            reading_->ahead.reset();
        }
        // Waiting for the mutex can take as long as a read in progress, so that happens in the
        // background as well.
        return runInBackground([state = reading_->state] {
            std::lock_guard lock(state->mutex);
            state->closeLocked();
        });
    }

private:
    std::shared_ptr<Reading> reading_;
};

struct WriteState {
    QString path;
    int fd = -1;
    // Fallback for a state dropped while still open; the normal paths set `fd` to -1 first.
    ~WriteState() {
        if (fd >= 0) ::close(fd);
    }
};

// Chunks gathered for one write: large ones as they came (no copy), small ones joined into
// one buffer, so that a stream of tiny chunks does not turn into as many pieces.
struct WriteBatch {
    static constexpr qsizetype kSmall = 16 * 1024;
    std::vector<QByteArray> pieces;
    qsizetype bytes = 0;
    bool gathering = false;  // the last piece is our buffer of small chunks

    // Keeps the stream's order: a large chunk ends the current buffer, and the next small one
    // starts a new buffer. Chunks of 10, 10, 64 and 1 KiB become pieces of 20, 64 and 1 KiB.
    void add(const QByteArray& chunk) {
        if (chunk.isEmpty()) return;
        if (chunk.size() < kSmall) {
            if (!gathering) {
                pieces.emplace_back();
                pieces.back().reserve(LocalFs::kChunk);
                gathering = true;
            }
            pieces.back().append(chunk);
        } else {
            pieces.push_back(chunk);
            gathering = false;
        }
        bytes += chunk.size();
    }
};

// The iovec entries only point into `pieces`, which must stay alive and unchanged until this
// returns.
void writeAllBlocking(const WriteState& state, const std::vector<QByteArray>& pieces) {
    std::vector<iovec> parts;
    parts.reserve(pieces.size());
    for (const QByteArray& piece : pieces)
        parts.push_back({const_cast<char*>(piece.constData()), static_cast<size_t>(piece.size())});
    std::size_t at = 0;
    while (at < parts.size()) {
        // writev refuses more than IOV_MAX parts in one call, so longer lists go out in several
        // rounds.
        const int count = static_cast<int>(std::min<std::size_t>(parts.size() - at, IOV_MAX));
        const ssize_t put = ::writev(state.fd, parts.data() + at, count);
        if (put < 0) {
            if (errno == EINTR) continue;
            throwErrno(state.path, errno);
        }
        // Step over what went out; a piece written in part goes on from where it stopped.
        auto left = static_cast<std::size_t>(put);
        while (at < parts.size() && left >= parts[at].iov_len) left -= parts[at++].iov_len;
        // With parts of 100 and 50 bytes and 120 written, the first is stepped over and the second
        // goes on at offset 20 with 30 bytes left.
        if (left > 0) {
            parts[at].iov_base = static_cast<char*>(parts[at].iov_base) + left;
            parts[at].iov_len -= left;
        }
    }
}

// The descriptor is given up before closing, so a failing close is not repeated by the destructor.
// The result matters because some file systems report a failed write only here.
void closeBlocking(WriteState& state) {
    const int fd = std::exchange(state.fd, -1);
    if (fd >= 0 && ::close(fd) != 0) throwErrno(state.path, errno);
}

}  // namespace

Task<std::vector<FsEntry>> LocalFs::list(QString folder) {
    return runInBackground([folder = std::move(folder)] { return listBlocking(folder); });
}

Task<std::optional<FsEntry>> LocalFs::stat(QString path) {
    return runInBackground([path = std::move(path)] {
        auto entry = statBlocking(path, true);
        if (entry) entry->isLink = false;
        return entry;
    });
}

Task<std::optional<FsEntry>> LocalFs::lstat(QString path) {
    return runInBackground([path = std::move(path)] { return statBlocking(path, false); });
}

std::shared_ptr<ByteSource> LocalFs::read(QString path) {
    return std::make_shared<LocalSource>(std::move(path));
}

Task<void> LocalFs::write(QString path, std::shared_ptr<ByteSource> source, WriteOptions options) {
    auto state = std::make_shared<WriteState>();
    state->path = path;
    // The error is kept and handled after the try block, because co_await is not allowed inside a
    // catch handler.
    std::exception_ptr failure;
    std::optional<Task<void>> writing;
    try {
        // O_EXCL with O_CREAT fails on any existing name, even a dangling link. Otherwise an
        // existing file is emptied and keeps its mode, since `mode` only applies to a file being
        // created.
        const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (options.exclusive ? O_EXCL : O_TRUNC);
        const mode_t mode = static_cast<mode_t>(options.createMode.value_or(0666) & 0777);
        auto open = runInBackground([state, flags, mode] {
            // The umask applies: the file is never more open than the source and the user allow.
            const int fd = ::open(native(state->path).constData(), flags, mode);
            if (fd < 0) throwErrno(state->path, errno);
            state->fd = fd;
        });
        co_await open;
        // Comes after the open succeeded, so a failed exclusive open never tells the caller that
        // the file is its own.
        if (options.onCreated) options.onCreated();
        // Small chunks (a network stream's) are gathered into large writes, and one write
        // runs on the pool while the next batch is pulled.
        WriteBatch batch;
        for (;;) {
            std::optional<QByteArray> chunk = co_await source->next();
            if (chunk) batch.add(*chunk);
            // Goes out when a full chunk's worth is gathered, or at the end with whatever remains.
            // An empty stream starts no write and leaves an empty file.
            if (batch.bytes >= kChunk || (!chunk && batch.bytes > 0)) {
                // Waiting for the previous write keeps the bytes in order, as both use the same
                // file position, and limits memory to one batch in flight and one being gathered.
                if (writing) {
                    Task<void> previous = std::move(*writing);
                    // Emptied before the wait, so if that write fails the cleanup below does not
                    // wait for the same task again.
                    writing.reset();
                    co_await previous;
                }
                // The job takes the pieces with it, and `batch` starts over empty with its byte
                // count at 0.
                writing = runInBackground([state, pieces = std::exchange(batch, {}).pieces] {
                    writeAllBlocking(*state, pieces);
                });
            }
            if (!chunk) break;
        }
        if (writing) {
            Task<void> last = std::move(*writing);
            writing.reset();
            co_await last;
        }
        // Closed inside the try block, so an error from close fails the whole write.
        auto finish = runInBackground([state] { closeBlocking(*state); });
        co_await finish;
    } catch (...) {
        failure = std::current_exception();
    }
    // Still set only if something else failed while a write was running, such as the source's
    // next(). That first error is the one reported; this write's own is dropped.
    if (writing) {
        // The file stays open until the write in flight is over.
        Task<void> inFlight = std::move(*writing);
        writing.reset();
        try {
            co_await inFlight;
        } catch (...) {
        }
    }
    // Done after success and failure alike; an error from closing the source does not change the
    // outcome of the write.
    auto closeSource = source->close();
    try {
        co_await closeSource;
    } catch (...) {
    }
    if (failure) {
        // Only the descriptor is released: what was written so far stays on disk for the caller to
        // deal with.
        auto drop = runInBackground([state] {
            const int fd = std::exchange(state->fd, -1);
            if (fd >= 0) ::close(fd);
        });
        co_await drop;
        std::rethrow_exception(failure);
    }
}

Task<void> LocalFs::rename(QString from, QString to) {
    // Never onto an existing name (as SFTP RENAME): the check and the move are one step.
    return runInBackground([from = std::move(from), to = std::move(to)] {
        // With RENAME_NOREPLACE an existing target fails with EEXIST; the error names `from`, not
        // the target.
        if (::renameat2(AT_FDCWD, native(from).constData(), AT_FDCWD, native(to).constData(), RENAME_NOREPLACE) != 0)
            throwErrno(from, errno);
    });
}

Task<void> LocalFs::replace(QString from, QString to) {
    // rename(2) replaces the target in one step and replaces a link itself.
    return runInBackground([from = std::move(from), to = std::move(to)] {
        if (::rename(native(from).constData(), native(to).constData()) != 0) throwErrno(from, errno);
    });
}

Task<void> LocalFs::remove(QString path) {
    return runInBackground([path = std::move(path)] { removeBlocking(path); });
}

Task<void> LocalFs::chmod(QString path, int mode) {
    Promise<void> promise;
    auto task = promise.task();
    TimedProcess process;
    process.program = QStringLiteral("chmod");
    // "--" first: a path that begins with "-" is a path, not an option.
    process.arguments = {QStringLiteral("--"), QString::number(mode, 8), path};
    process.limit = std::chrono::seconds(30);
    process.keepStandardError = true;
    runTimedProcess(std::move(process), Clock::system(), [promise, path](ProcessEnd end) {
        if (end.way == ProcessEnd::Way::exited && end.exitCode == 0) {
            promise.resolve();
            return;
        }
        QString reason;
        switch (end.way) {
            case ProcessEnd::Way::exited: reason = QString::fromLocal8Bit(end.standardError).trimmed(); break;
            case ProcessEnd::Way::cannotStart: reason = end.startError; break;
            case ProcessEnd::Way::crashed: reason = QStringLiteral("chmod crashed"); break;
            case ProcessEnd::Way::timedOut: reason = QStringLiteral("chmod timed out"); break;
        }
        // No errno is available from another program, so the error's code stays 0.
        promise.reject(FileSystemError(reason, path));
    });
    return task;
}

Task<QString> LocalFs::home() {
    const QByteArray home = qgetenv("HOME");
    // Only a missing HOME falls back to the current folder; one that is set but empty is used as
    // it is.
    return readyTask(home.isNull() ? QDir::currentPath() : QFile::decodeName(home));
}

Task<void> LocalFs::mkdir(QString path) {
    return runInBackground([path = std::move(path)] {
        // The umask narrows 0777, and an existing path fails with EEXIST instead of counting as
        // success.
        if (::mkdir(native(path).constData(), 0777) != 0) throwErrno(path, errno);
    });
}

// Every LocalFs works on the same disk, so the type alone decides.
bool LocalFs::sameSystem(const Fs& other) const {
    return dynamic_cast<const LocalFs*>(&other) != nullptr;
}

Task<std::optional<QString>> LocalFs::identity(QString path) {
    return runInBackground([path = std::move(path)]() -> std::optional<QString> {
        struct stat status {};
        if (::stat(native(path).constData(), &status) != 0) return std::nullopt;
        // Inode numbers are unique only within one device, so both are needed. Hard links to one
        // file give the same text.
        return QString::number(status.st_dev) + u':' + QString::number(status.st_ino);
    });
}

}  // namespace ostrel
