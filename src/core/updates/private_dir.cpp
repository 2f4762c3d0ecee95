/*
 * Makes, checks and removes folders that only the current user can enter. One lstat-based check is
 * shared: creation runs it on the folder just made, file creation runs it on the target folder,
 * and removal uses a looser form that ignores the mode. Failed creation surfaces as FileError.
 */
#include "core/updates/private_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/errors/errors.h"

namespace ostrel {

namespace {

QString systemReason() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

bool ownRealDir(const QString& path, bool requirePrivate) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return false;
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return false;
    // The mask takes in the setuid, setgid and sticky bits too, so 02700 fails just as 0750 does.
    return !requirePrivate || (info.st_mode & 07777) == 0700;
}

}  // namespace

QString makePrivateDir(const QString& root, const QString& prefix) {
    // mkdtemp writes the chosen letters over the six X's in place, so the real path has to be read
    // back from this buffer.
    QByteArray pattern = QFile::encodeName(QDir(root).filePath(prefix + QStringLiteral("XXXXXX")));
    if (!::mkdtemp(pattern.data()))
        throw FileError(QStringLiteral("cannot create a folder in %1: %2").arg(root, systemReason()));
    const QString path = QFile::decodeName(pattern);
    if (!isPrivateDir(path)) {
        ::rmdir(pattern.constData());
        throw FileError(QStringLiteral("the new folder %1 is not private").arg(path));
    }
    return path;
}

bool isPrivateDir(const QString& path) {
    return ownRealDir(path, true);
}

int createPrivateFile(const QString& dir, const QString& name) {
    if (!isPrivateDir(dir)) throw FileError(QStringLiteral("%1 is not a private folder").arg(dir));
    const QByteArray path = QFile::encodeName(QDir(dir).filePath(name));
    const int fd =
        ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw FileError(
            QStringLiteral("cannot create %1: %2").arg(QFile::decodeName(path), systemReason()));
    return fd;
}

void removeOwnDir(const QString& path) {
    // QDir::removeRecursively removes links inside as files; only the top is checked here.
    if (ownRealDir(path, false)) QDir(path).removeRecursively();
}

}  // namespace ostrel
