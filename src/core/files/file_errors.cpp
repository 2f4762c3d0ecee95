/*
 * Builds the messages of file and transfer errors. The English message is fixed at construction
 * and handed to the base class, while the localized one is made on demand from the stored problem
 * and detail.
 */
#include "core/files/file_errors.h"

#include <cstring>

#include "l10n/app_localizations.h"

namespace ostrel {

namespace {
QString englishPrefix(TransferProblem problem) {
    switch (problem) {
        case TransferProblem::notFound: return QStringLiteral("not found: ");
        case TransferProblem::unsafeName: return QStringLiteral("unsafe file name: ");
        case TransferProblem::notAFolder: return QStringLiteral("not a folder: ");
        case TransferProblem::isAFolder: return QStringLiteral("is a folder: ");
        case TransferProblem::sameFile: return QStringLiteral("source and target are the same file: ");
        case TransferProblem::notRegularFile: return QStringLiteral("not a regular file or folder: ");
        case TransferProblem::tooManyEntries: return QStringLiteral("too many entries: ");
    }
    // Reached only by a value outside the enum, since each listed problem returns above.
    return {};
}
}  // namespace

// The base is built before the members, so `path` is still whole when the message copies it. "No
// such file or directory" and "/a" give "No such file or directory: /a".
FileSystemError::FileSystemError(const QString& reason, QString path, int code)
    : FileError(reason + QStringLiteral(": ") + path), path_(std::move(path)), code_(code) {}

// `code` is taken by value, so the conversions here cannot disturb it even if they change errno.
void throwErrno(const QString& path, int code) {
    throw FileSystemError(QString::fromLocal8Bit(std::strerror(code)), path, code);
}

TransferError::TransferError(TransferProblem problem, QString detail)
    : OstrelError(englishPrefix(problem) + detail), problem_(problem), detail_(std::move(detail)) {}

QString TransferError::text(const AppLocalizations& l10n) const {
    switch (problem_) {
        case TransferProblem::notFound: return l10n.errSourceNotFound(detail_);
        case TransferProblem::unsafeName: return l10n.errUnsafeFileName(detail_);
        case TransferProblem::notAFolder: return l10n.errNotAFolder(detail_);
        case TransferProblem::isAFolder: return l10n.errIsAFolder(detail_);
        case TransferProblem::sameFile: return l10n.errSameFile(detail_);
        case TransferProblem::notRegularFile: return l10n.errNotRegularFile(detail_);
        case TransferProblem::tooManyEntries: return l10n.errTooManyEntries(detail_);
    }
    return message();
}

}  // namespace ostrel
