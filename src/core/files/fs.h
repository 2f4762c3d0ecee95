#pragma once

// The local disk and a server's disk behind one small interface. Paths are POSIX path
// strings on both sides; nothing is converted between them.

#include <QDateTime>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/async/task.h"
#include "core/files/byte_source.h"

namespace ostrel {

struct FsEntry {
    QString name;
    QString path;
    bool isDir = false;   // a folder, or a link to one
    qint64 size = 0;      // of the link's target for links; 0 when unknown
    std::optional<QDateTime> modified;
    std::optional<int> mode;  // the nine permission bits
    // Set-user-ID, set-group-ID and sticky (mode AND 07000), kept so that changing the nine
    // bits does not clear them.
    int specialBits = 0;
    bool isLink = false;  // the entry itself is a symbolic link
    // A FIFO, device or socket (of the target, for a link): never opened, never copied.
    bool isSpecial = false;
};

// How `write` makes its file.
struct WriteOptions {
    // Fail instead of touching anything already at the path (and never follow a link there).
    bool exclusive = false;
    // Permission bits of a file that is created; nothing: the system's default.
    std::optional<int> createMode;
    // Told as soon as the file exists, so a caller knows whether it is its own to delete.
    std::function<void()> onCreated;
};

class Fs {
public:
    virtual ~Fs() = default;

    // Sorted by `order`.
    virtual Task<std::vector<FsEntry>> list(QString folder) = 0;
    // Follows links; nothing when nothing is there.
    virtual Task<std::optional<FsEntry>> stat(QString path) = 0;
    // Does not follow a link at the path (the entry is the link's own).
    virtual Task<std::optional<FsEntry>> lstat(QString path) = 0;
    // The file's chunks; the file is opened at the first pull and closed at the end, on
    // failure and on close().
    virtual std::shared_ptr<ByteSource> read(QString path) = 0;
    // Writes the whole stream to the path, closing the file (and the stream) also on failure.
    virtual Task<void> write(QString path, std::shared_ptr<ByteSource> source,
                             WriteOptions options = {}) = 0;
    virtual Task<void> rename(QString from, QString to) = 0;
    // Puts `from` in the place of `to` in one step, replacing what is there (a link at `to`
    // is replaced itself, never followed).
    virtual Task<void> replace(QString from, QString to) = 0;
    // Deletes a file or link, or a folder with everything inside (links are never followed).
    virtual Task<void> remove(QString path) = 0;
    virtual Task<void> chmod(QString path, int mode) = 0;
    virtual Task<QString> home() = 0;
    virtual Task<void> mkdir(QString path) = 0;

    // The server's side (an upload goes there; permissions are set after a copy).
    virtual bool isRemote() const = 0;
    // Whether `other` reaches the same files as this one (then paths can name one file).
    virtual bool sameSystem(const Fs& other) const = 0;
    // What tells one file from another on this system (following links), nothing when the
    // path cannot be read.
    virtual Task<std::optional<QString>> identity(QString path) = 0;

    // Entries beyond this in one folder fail the listing: a hostile or broken server cannot
    // make us hold a folder without end. (Tests lower it.)
    static inline std::size_t maxListing = 1'000'000;

    static QString basename(const QString& path);
    static QString parent(const QString& path);
    static QString join(const QString& folder, const QString& name);
    static bool isSafeName(const QString& name);
    // Folders first, then by lower-case name.
    static int order(const FsEntry& a, const FsEntry& b);
};

// Sorts entries by Fs::order.
void sortEntries(std::vector<FsEntry>& entries);

// "1023 B", "1.5 KB", "2048.0 TB".
QString formatSize(qint64 bytes);
// "rwxr-xr-x"; "" for no mode.
QString formatMode(std::optional<int> mode);

}  // namespace ostrel
