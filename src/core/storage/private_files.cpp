/*
 * Creates owner-only folders and takes access by others away from what already exists.
 * tightenDataFolder first has makePrivateFolder create the folder if needed, then corrects the
 * folder's own mode, then the modes of the files directly in it.
 */
#include "core/storage/private_files.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

#include "core/diag/diag.h"

namespace ostrel {

bool makePrivateFolder(const QString& folder) {
    const QString absolute = QFileInfo(folder).absoluteFilePath();
    // An existing folder is accepted with whatever mode it has; changing modes is left to
    // tightenDataFolder.
    if (QFileInfo(absolute).isDir()) return true;
    const QString parent = QFileInfo(absolute).absolutePath();
    if (parent != absolute && !makePrivateFolder(parent)) return false;
    if (::mkdir(QFile::encodeName(absolute).constData(), 0700) == 0) return true;
    // EEXIST can mean that someone else made the folder between the check and mkdir, which counts
    // as success.
    if (errno != EEXIST) return false;
    if (QFileInfo(absolute).isDir()) return true;
    // Callers report errno, and the isDir check may have changed it.
    errno = ENOTDIR;
    return false;
}

void tightenDataFolder(const QString& folder) {
    auto report = [](const QString& what, const QString& path) {
        Diag::write(QStringLiteral("could not %1 %2: %3")
                        .arg(what, QFileInfo(path).fileName(),
                             QString::fromLocal8Bit(std::strerror(errno))));
    };
    if (!makePrivateFolder(folder)) {
        report(QStringLiteral("create"), folder);
        return;
    }
    const QByteArray folderName = QFile::encodeName(folder);
    struct stat info {};
    if (::lstat(folderName.constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
        (info.st_mode & 077) != 0 && ::chmod(folderName.constData(), 0700) != 0)
        report(QStringLiteral("restrict access to"), folder);

    const QStringList names =
        QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QString& name : names) {
        const QString path = folder + u'/' + name;
        const QByteArray encoded = QFile::encodeName(path);
        if (::lstat(encoded.constData(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        if ((info.st_mode & 077) == 0) continue;
        // Keeps the owner's bits and drops the rest: 0640 becomes 0600, 0755 becomes 0700.
        if (::chmod(encoded.constData(), info.st_mode & 0700) != 0)
            report(QStringLiteral("restrict access to"), path);
    }
}

}  // namespace ostrel
