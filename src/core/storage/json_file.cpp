/*
 * Replaces files whole and keeps the contents of damaged ones from being lost. A save encodes its
 * text at once and queues writeFileAtomically, which writes and flushes a temporary file, renames
 * it over the target and then flushes the folder. A damaged file is first copied aside; if that
 * fails, its path goes into a mutex-guarded set shared by the whole process, and
 * writeFileAtomically turns down later writes to it.
 */
#include "core/storage/json_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRandomGenerator>
#include <QSet>
#include <cerrno>
#include <cstring>

#include "core/async/background.h"
#include "core/diag/diag.h"
#include "core/storage/private_files.h"

namespace ostrel {

namespace {

QString fileName(const QString& path) {
    return QFileInfo(path).fileName();
}

// Takes the error number as an argument, so a caller can save errno before its cleanup calls
// overwrite it.
[[noreturn]] void failWith(const QString& action, const QString& path, int error) {
    throw FileError(QStringLiteral("could not %1 %2: %3")
                        .arg(action, fileName(path), QString::fromLocal8Bit(std::strerror(error))));
}

// Writes all of `bytes` to `fd`, retrying short writes.
bool writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            // The signal came before any byte was written, so the same range is tried again.
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Copies `from` to a new file `to` made 0600; a partial copy is removed.
bool copyPrivately(const QString& from, const QString& to) {
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly)) return false;
    const QByteArray targetName = QFile::encodeName(to);
    // O_EXCL makes an existing target an error, so an earlier copy is not overwritten.
    const int fd = ::open(targetName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = true;
    while (ok && !source.atEnd()) {
        const QByteArray chunk = source.read(1 << 16);
        // A read error ends the loop as a failure; otherwise a cut-off copy would pass for a
        // complete one.
        ok = source.error() == QFileDevice::NoError && writeAll(fd, chunk.toStdString());
    }
    ok = ok && ::fsync(fd) == 0;
    // close stands first in the expression so that the descriptor is closed even when ok is
    // already false.
    ok = ::close(fd) == 0 && ok;
    if (!ok) ::unlink(targetName.constData());
    return ok;
}

// Damaged files of which no copy could be made: the only copy of what they hold is the file
// itself, so nothing may replace it during this run.
struct KeptFiles {
    QMutex mutex;
    QSet<QString> paths;
};

KeptFiles& keptFiles() {
    static KeptFiles kept;
    return kept;
}

// Relative and absolute spellings of a path share one entry; symbolic links are not resolved.
QString canonicalKey(const QString& path) {
    return QFileInfo(path).absoluteFilePath();
}

}  // namespace

void keepFileAsIs(const QString& path) {
    KeptFiles& kept = keptFiles();
    QMutexLocker lock(&kept.mutex);
    kept.paths.insert(canonicalKey(path));
}

bool isKeptAsIs(const QString& path) {
    KeptFiles& kept = keptFiles();
    QMutexLocker lock(&kept.mutex);
    return kept.paths.contains(canonicalKey(path));
}

void writeFileAtomically(const QString& path, const std::string& bytes, mode_t mode) {
    if (isKeptAsIs(path))
        throw FileError(QStringLiteral("%1 could not be read and no copy of it could be made; "
                                       "it is left unchanged")
                            .arg(fileName(path)));
    const QString directory = QFileInfo(path).absolutePath();
    // makePrivateFolder leaves the cause in errno; ENOTDIR stands in if that is 0.
    if (!makePrivateFolder(directory))
        failWith(QStringLiteral("create the folder for"), path, errno ? errno : ENOTDIR);

    // The name only has to differ from other writers' (O_EXCL guards the rest).
    const QString temp =
        path + u'.' + QString::number(QRandomGenerator::global()->generate(), 16) + QStringLiteral(".tmp");
    const QByteArray tempName = QFile::encodeName(temp);
    // The temporary file lies beside the target because rename cannot cross file systems. A name
    // clash fails the write without a second try.
    const int fd = ::open(tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) failWith(QStringLiteral("create a temporary file for"), path, errno);

    // Flushing before the rename keeps a crash from leaving the target's name on data that did not
    // reach the disk. errno is saved next because close may change it.
    const bool written = writeAll(fd, bytes) && ::fsync(fd) == 0;
    const int writeError = errno;
    if (::close(fd) != 0 && written) {
        const int closeError = errno;
        ::unlink(tempName.constData());
        failWith(QStringLiteral("write"), path, closeError);
    }
    if (!written) {
        ::unlink(tempName.constData());
        failWith(QStringLiteral("write"), path, writeError);
    }
    // Up to this call the old file is untouched, so a failure in an earlier step leaves its
    // contents in place.
    if (::rename(tempName.constData(), QFile::encodeName(path).constData()) != 0) {
        const int renameError = errno;
        ::unlink(tempName.constData());
        failWith(QStringLiteral("replace"), path, renameError);
    }
    // Make the rename itself durable.
    const int dirFd =
        ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be opened or flushed is not reported: the new file is already in place.
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

Task<void> writeJsonAtomic(QString path, const Json& value) {
    std::string text = dumpJson(value);  // the state of this moment, whatever changes later
    // The job owns its path and text, so the caller's Json may be gone before the write runs.
    return runSerialized(path, [path, text = std::move(text)] { writeFileAtomically(path, text); });
}

std::optional<std::string> readFileIfExists(const QString& path) {
    QFile file(path);
    if (!file.exists()) return std::nullopt;
    if (!file.open(QIODevice::ReadOnly))
        throw FileError(
            QStringLiteral("could not read %1: %2").arg(fileName(path), file.errorString()));
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw FileError(
            QStringLiteral("could not read %1: %2").arg(fileName(path), file.errorString()));
    return data.toStdString();
}

// The damaged file itself stays at its path; a successful copy means that a later save may replace
// it. A copy of hosts.json made at 1700000000000 ms is named hosts.json.damaged-1700000000000.
std::optional<QString> setAsideDamaged(const QString& path, const QString& reason) {
    const QString copy =
        path + QStringLiteral(".damaged-") + QString::number(QDateTime::currentMSecsSinceEpoch());
    const bool copied = copyPrivately(path, copy);
    if (!copied) keepFileAsIs(path);
    Diag::write(QStringLiteral("%1 could not be read (%2), %3")
                    .arg(fileName(path), reason,
                         copied ? QStringLiteral("set aside as ") + fileName(copy)
                                : QStringLiteral("could not be set aside and is left unchanged")));
    if (!copied) return std::nullopt;
    return copy;
}

}  // namespace ostrel
