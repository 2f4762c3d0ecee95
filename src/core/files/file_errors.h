#pragma once

// Errors of the file systems and of copying between them.

#include <QString>

#include "core/errors/errors.h"

namespace ostrel {

// A call of the local file system failed: the message is the system's reason and the path.
class FileSystemError : public FileError {
public:
    FileSystemError(const QString& reason, QString path, int code = 0);
    const QString& path() const { return path_; }
    // errno, or 0 when the reason came from elsewhere (a helper program's words).
    int code() const { return code_; }

private:
    QString path_;
    int code_;
};

// Throws FileSystemError for `errno` (taken at once) and `path`.
[[noreturn]] void throwErrno(const QString& path, int code);

enum class TransferProblem {
    notFound,        // the source is gone
    unsafeName,      // a name that must not become part of a path
    notAFolder,      // a folder is to be made where something else is
    isAFolder,       // a file is to be written where a folder is
    sameFile,        // source and target are one file
    notRegularFile,  // a FIFO, device or socket was given to copy
    tooManyEntries,  // a folder or a tree beyond what we hold in memory
};

class TransferError : public OstrelError {
public:
    TransferError(TransferProblem problem, QString detail);
    TransferProblem problem() const { return problem_; }
    const QString& detail() const { return detail_; }
    QString text(const AppLocalizations& l10n) const override;

private:
    TransferProblem problem_;
    QString detail_;
};

// Thrown inside a job to unwind it when the user cancels.
class TransferCancelled : public OstrelError {
public:
    TransferCancelled() : OstrelError(QStringLiteral("transfer cancelled")) {}
};

}  // namespace ostrel
