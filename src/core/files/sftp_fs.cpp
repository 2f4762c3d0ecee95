/*
 * Turns file system operations into requests on a shared SftpClient and converts the attributes
 * that come back into FsEntry values. Most public methods hand their work to a static coroutine
 * that takes the client by value, so a running operation holds its own reference and does not
 * depend on the SftpFs object staying alive. Listing and recursive removal both read folders
 * through readFolder, while reading a file goes through SftpSource, which pulls chunks on demand.
 * Errors are usually stored as an exception_ptr and handled after the catch block, because C++
 * does not allow co_await inside a handler.
 */
#include "core/files/sftp_fs.h"

#include <limits>

#include "core/async/background.h"
#include "core/files/file_errors.h"
#include "core/files/sftp_client.h"

namespace ostrel {

namespace {

constexpr quint32 kTypeMask = 0170000;
constexpr quint32 kFifo = 0010000, kCharDevice = 0020000, kBlockDevice = 0060000, kSocket = 0140000;

QByteArray wire(const QString& path) {
    return path.toUtf8();
}

// Without permissions the type is unknown and the entry counts as ordinary. Otherwise the whole
// masked type is compared, not single bits: 0140755 & 0170000 gives 0140000, a socket.
bool isSpecial(const SftpAttrs& attrs) {
    if (!attrs.permissions) return false;
    const quint32 type = *attrs.permissions & kTypeMask;
    return type == kFifo || type == kCharDevice || type == kBlockDevice || type == kSocket;
}

// The caller decides isLink, since attributes that came from following a link describe the target
// and no longer show that a link was there.
FsEntry entryOf(const QString& path, const SftpAttrs& attrs, bool isLink) {
    FsEntry entry;
    entry.name = Fs::basename(path);
    entry.path = path;
    entry.isDir = attrs.isDir();
    // The size arrives unsigned with 64 bits; capping it at the largest qint64 keeps a huge value
    // from turning negative. An absent size becomes 0.
    entry.size = static_cast<qint64>(std::min<quint64>(attrs.size.value_or(0), std::numeric_limits<qint64>::max()));
    if (attrs.mtime) entry.modified = QDateTime::fromSecsSinceEpoch(*attrs.mtime, Qt::UTC);
    if (attrs.permissions) {
        // The mode is split in two: permissions 0104755 give mode 0755 and specialBits 04000.
        entry.mode = static_cast<int>(*attrs.permissions & 0777);
        entry.specialBits = static_cast<int>(*attrs.permissions & 07000);
    }
    entry.isLink = isLink;
    entry.isSpecial = isSpecial(attrs);
    return entry;
}

// Rethrowing is the way to look inside an exception_ptr. Anything other than an SftpStatusError,
// such as a lost session, gives false and so is never taken for a missing file.
bool isNoSuchFile(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const SftpStatusError& e) {
        return e.code == sftpfx::noSuchFile;
    } catch (...) {
        return false;
    }
}

// Every name of a folder (without "." and ".."), at most Fs::maxListing; the handle is closed
// whatever happens.
Task<std::vector<SftpName>> readFolder(std::shared_ptr<SftpClient> client, QString folder) {
    const SftpHandle handle = co_await client->openDir(wire(folder));
    std::vector<SftpName> names;
    std::exception_ptr failure;
    try {
        for (;;) {
            std::optional<std::vector<SftpName>> batch = co_await client->readDir(handle);
            if (!batch) break;
            for (SftpName& name : *batch) {
                if (name.filename == "." || name.filename == "..") continue;
                // Checked before the push, so a folder with exactly maxListing names still passes
                // and one more fails the whole listing instead of cutting it short.
                if (names.size() >= Fs::maxListing) throw TransferError(TransferProblem::tooManyEntries, folder);
                names.push_back(std::move(name));
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        co_await client->closeHandle(handle);
    } catch (...) {
        // The first failure wins: an error from closing is reported only when reading the names
        // went well.
        if (!failure) failure = std::current_exception();
    }
    if (failure) std::rethrow_exception(failure);
    co_return names;
}

// The chunks of one remote file, opened at the first pull.
struct ReadState {
    std::shared_ptr<SftpClient> client;
    QString path;
    std::unique_ptr<SftpFileReader> reader;
    bool finished = false;
};

Task<void> closeReader(std::shared_ptr<ReadState> state) {
    // Set before the first suspension, so a pull that is still waiting for its open sees the close
    // when it resumes.
    state->finished = true;
    // Moving the reader out makes closing repeatable: a second call finds null and does nothing.
    // Errors from close are dropped.
    if (auto reader = std::move(state->reader)) {
        try {
            co_await reader->close();
        } catch (...) {
        }
    }
}

// Gives the next chunk, or nothing at the end. Both the end and a failure close the reader, and
// the failure is then rethrown once; later pulls return nothing because finished is set.
Task<std::optional<QByteArray>> pull(std::shared_ptr<ReadState> state) {
    if (state->finished) co_return std::nullopt;
    std::optional<QByteArray> chunk;
    std::exception_ptr failure;
    try {
        if (!state->reader) state->reader = co_await SftpFileReader::open(state->client, wire(state->path));
        // The close that set finished ran while reader was still null and had nothing to close, so
        // the reader just opened has to be closed here or its remote handle would stay open.
        if (state->finished) {
            // Closed while it was being opened.
            co_await closeReader(state);
            co_return std::nullopt;
        }
        chunk = co_await state->reader->next();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure || !chunk) co_await closeReader(state);
    if (failure) std::rethrow_exception(failure);
    co_return chunk;
}

class SftpSource final : public ByteSource {
public:
    SftpSource(std::shared_ptr<SftpClient> client, QString path) : state_(std::make_shared<ReadState>()) {
        state_->client = std::move(client);
        state_->path = std::move(path);
    }
    ~SftpSource() override {
        // A destructor cannot wait, so the close runs detached; the coroutine's own copy of state_
        // keeps the reader's state and the client alive until it ends.
        if (state_->reader) closeReader(state_).detach();
    }
    Task<std::optional<QByteArray>> next() override { return pull(state_); }
    Task<void> close() override { return closeReader(state_); }

private:
    std::shared_ptr<ReadState> state_;
};

}  // namespace

SftpFs::SftpFs(std::shared_ptr<SftpClient> client) : client_(std::move(client)) {}

Task<std::vector<FsEntry>> SftpFs::list(QString folder) {
    return listWith(client_, std::move(folder));
}

// Works in four steps: read the names, build entries on the pool, overwrite links with their
// targets' attributes, then sort on the pool.
Task<std::vector<FsEntry>> SftpFs::listWith(std::shared_ptr<SftpClient> client, QString folder) {
    std::vector<SftpName> names = co_await readFolder(client, folder);
    // Ten thousand names take the UI loop tens of milliseconds to turn into entries and sort:
    // that work runs on the pool, the loop only waits for the link targets.
    Task<std::vector<FsEntry>> making = runInBackground([names = std::move(names), folder] {
        std::vector<FsEntry> made;
        made.reserve(names.size());
        for (const SftpName& name : names) {
            const QString filename = QString::fromUtf8(name.filename);
            made.push_back(entryOf(Fs::join(folder, filename), name.attrs, name.attrs.isLink()));
            // The name as the server sent it: one holding "/" must fail isSafeName, not pass
            // as its last part.
            made.back().name = filename;
        }
        return made;
    });
    std::vector<FsEntry> entries = co_await making;
    // Indices rather than pointers into entries; they stay valid because nothing is added or
    // reordered before the sort.
    std::vector<std::size_t> links;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].isLink) links.push_back(i);
    // A link shows its target where the target can be read; STATs go out in batches.
    for (std::size_t start = 0; start < links.size(); start += kLinkStatsInFlight) {
        // The last batch may be short: 150 links are asked for as 64, 64 and 22. A batch is
        // awaited completely before the next one is started.
        const std::size_t end = std::min(links.size(), start + kLinkStatsInFlight);
        std::vector<Task<SftpAttrs>> asked;
        for (std::size_t i = start; i < end; ++i) asked.push_back(client->stat(wire(entries[links[i]].path)));
        for (std::size_t i = start; i < end; ++i) {
            try {
                const SftpAttrs target = co_await asked[i - start];
                FsEntry& entry = entries[links[i]];
                // entryOf derives the name from the path again, which would undo the raw server
                // name set above, so it is saved and put back. The entry keeps isLink true while
                // its size, times and folder flag become the target's.
                const QString name = entry.name;
                entry = entryOf(entry.path, target, true);
                entry.name = name;
            } catch (...) {
                // Kept as the link itself.
            }
        }
    }
    // Sorting comes after the link step so that it sees the final attributes.
    Task<std::vector<FsEntry>> sorting = runInBackground([entries = std::move(entries)]() mutable {
        sortEntries(entries);
        return std::move(entries);
    });
    co_return co_await sorting;
}

Task<std::optional<FsEntry>> SftpFs::stat(QString path) {
    return statWith(client_, std::move(path), true);
}

Task<std::optional<FsEntry>> SftpFs::lstat(QString path) {
    return statWith(client_, std::move(path), false);
}

// Follows links with STAT or looks at the link itself with LSTAT. An entry obtained by following
// is never marked as a link.
Task<std::optional<FsEntry>> SftpFs::statWith(std::shared_ptr<SftpClient> client, QString path, bool follow) {
    std::optional<SftpAttrs> attrs;
    std::exception_ptr failure;
    try {
        if (follow) {
            attrs = co_await client->stat(wire(path));
        } else {
            attrs = co_await client->lstat(wire(path));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Only "no such file" means nothing is there; every other status is an error.
        if (isNoSuchFile(failure)) co_return std::nullopt;
        std::rethrow_exception(failure);
    }
    co_return entryOf(path, *attrs, !follow && attrs->isLink());
}

// Sends nothing yet: the remote file is opened by the first next(), so a missing file shows up
// there and not here.
std::shared_ptr<ByteSource> SftpFs::read(QString path) {
    return std::make_shared<SftpSource>(client_, std::move(path));
}

Task<void> SftpFs::write(QString path, std::shared_ptr<ByteSource> source, WriteOptions options) {
    return writeWith(client_, std::move(path), std::move(source), std::move(options));
}

// Copies source into the remote file chunk by chunk. The source is closed after success and after
// a failed copy alike, and the copy's own error is what the caller gets.
Task<void> SftpFs::writeWith(std::shared_ptr<SftpClient> client, QString path, std::shared_ptr<ByteSource> source,
                             WriteOptions options) {
    std::unique_ptr<SftpFileWriter> writer;
    std::exception_ptr failure;
    try {
        // Exclusive creation fails if the path exists (0x02 | 0x08 | 0x20 = 0x2a); otherwise an
        // existing file is emptied first (0x02 | 0x08 | 0x10 = 0x1a).
        const quint32 flags =
            sftpopen::write | sftpopen::creat | (options.exclusive ? sftpopen::excl : sftpopen::trunc);
        SftpAttrs attrs;
        // Only the nine rwx bits are passed on, so special bits in createMode are dropped here;
        // without a createMode the permissions stay absent.
        if (options.createMode) attrs.permissions = static_cast<quint32>(*options.createMode & 0777);
        writer = co_await SftpFileWriter::open(client, wire(path), flags, attrs);
        // Runs only once the open has succeeded and before any data is pulled. If it throws, the
        // write is aborted like any other failure.
        if (options.onCreated) options.onCreated();
        for (;;) {
            std::optional<QByteArray> chunk = co_await source->next();
            if (!chunk) break;
            co_await writer->write(std::move(*chunk));
        }
        co_await writer->finish();
    } catch (...) {
        failure = std::current_exception();
    }
    // writer is null when the open itself failed, and then there is nothing to abort.
    if (failure && writer) co_await writer->abort();
    try {
        co_await source->close();
    } catch (...) {
    }
    if (failure) std::rethrow_exception(failure);
}

Task<void> SftpFs::rename(QString from, QString to) {
    return client_->rename(wire(from), wire(to));
}

Task<void> SftpFs::replace(QString from, QString to) {
    return replaceWith(client_, std::move(from), std::move(to));
}

Task<void> SftpFs::replaceWith(std::shared_ptr<SftpClient> client, QString from, QString to) {
    if (client->hasPosixRename()) {
        co_await client->posixRename(wire(from), wire(to));
        co_return;
    }
    // Plain RENAME will not replace: the old target goes first (a short gap without it).
    std::exception_ptr failure;
    try {
        co_await client->remove(wire(to));
    } catch (...) {
        failure = std::current_exception();
    }
    // A missing target is fine, since there was nothing to replace. Any other error stops here,
    // before the rename, and leaves the file at from in place.
    if (failure && !isNoSuchFile(failure)) std::rethrow_exception(failure);
    co_await client->rename(wire(from), wire(to));
}

Task<void> SftpFs::remove(QString path) {
    return removeWith(client_, std::move(path));
}

Task<void> SftpFs::removeWith(std::shared_ptr<SftpClient> client, QString path) {
    // LSTAT: a link (to a folder too) is removed itself, its target never touched.
    const SftpAttrs own = co_await client->lstat(wire(path));
    if (!own.isDir()) {
        co_await client->remove(wire(path));
        co_return;
    }
    // Depth first without recursion; the first failure stops everything.
    struct Pending {
        QString path;
        bool emptied = false;
    };
    std::vector<Pending> stack{{path}};
    while (!stack.empty()) {
        if (stack.back().emptied) {
            co_await client->rmdir(wire(stack.back().path));
            stack.pop_back();
            continue;
        }
        // Marked before the children are pushed, because after that back() is a child and no
        // longer this folder.
        stack.back().emptied = true;
        // A copy, because push_back below may reallocate the stack and would leave a reference
        // dangling.
        const QString folder = stack.back().path;
        const std::vector<SftpName> names = co_await readFolder(client, folder);
        for (const SftpName& name : names) {
            const QString child = Fs::join(folder, QString::fromUtf8(name.filename));
            SftpAttrs attrs = name.attrs;
            // Without permissions isDir() is false and a folder would be sent to remove() as a
            // file, so the server is asked for the type.
            if (!attrs.permissions) attrs = co_await client->lstat(wire(child));
            if (attrs.isDir() && !attrs.isLink()) {
                stack.push_back({child});
            } else {
                co_await client->remove(wire(child));
            }
        }
    }
}

Task<void> SftpFs::chmod(QString path, int mode) {
    SftpAttrs attrs;
    // Unlike createMode in a write, this lets the special bits through. The other attributes stay
    // absent, so only the mode is requested to change.
    attrs.permissions = static_cast<quint32>(mode & 07777);
    return client_->setStat(wire(path), attrs);
}

Task<QString> SftpFs::home() {
    return homeWith(client_);
}

Task<QString> SftpFs::homeWith(std::shared_ptr<SftpClient> client) {
    // The server resolves "." against the folder the session starts in, which serves as home.
    const QByteArray path = co_await client->realPath(QByteArrayLiteral("."));
    co_return QString::fromUtf8(path);
}

Task<void> SftpFs::mkdir(QString path) {
    return client_->mkdir(wire(path));
}

// Compares sessions, not servers: two SftpFs on different clients count as different systems even
// when both reach the same host.
bool SftpFs::sameSystem(const Fs& other) const {
    const auto* remote = dynamic_cast<const SftpFs*>(&other);
    return remote && remote->client_ == client_;
}

Task<std::optional<QString>> SftpFs::identity(QString path) {
    return identityWith(client_, std::move(path));
}

Task<std::optional<QString>> SftpFs::identityWith(std::shared_ptr<SftpClient> client, QString path) {
    // The server's REALPATH resolves links: one file, one canonical path.
    std::optional<QString> id;
    // Any failure, a lost session included, gives no identity instead of an error, so an empty
    // result does not prove that the path is missing.
    try {
        id = QString::fromUtf8(co_await client->realPath(wire(path)));
    } catch (...) {
    }
    co_return id;
}

}  // namespace ostrel
