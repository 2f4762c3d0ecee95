/*
 * Builds the one-line status text of a transfer from its state, counters and error, with wording
 * from the localizations.
 */
#include "core/files/transfer_job.h"

#include "core/describe/describe_error.h"
#include "l10n/app_localizations.h"

namespace ostrel {

bool TransferJob::upload() const {
    // A job without a target yet counts as not an upload.
    return to && to->isRemote();
}

namespace {
QString sizes(const TransferJob& job) {
    return formatSize(job.bytesDone) + QStringLiteral(" / ") + formatSize(job.bytesTotal);
}
const QString kDot = QStringLiteral(" · ");
}  // namespace

QString transferStatusText(const TransferJob& job, const AppLocalizations& l10n) {
    switch (job.status) {
        case TransferStatus::queued: return l10n.transferWaiting();
        case TransferStatus::running:
            // A file count appears only from two files on; a single file shows just its sizes.
            if (job.filesTotal < 2) return sizes(job);
            return l10n.transferFiles(job.filesDone, job.filesTotal) + kDot + sizes(job);
        case TransferStatus::done: {
            QString text = l10n.transferDone();
            // Finished jobs drop the sizes, and skipped special files are mentioned only when
            // there were some.
            if (job.filesTotal >= 2) text += kDot + l10n.transferFiles(job.filesDone, job.filesTotal);
            if (job.specialSkipped > 0) text += kDot + l10n.transferSpecialSkipped(job.specialSkipped);
            return text;
        }
        case TransferStatus::failed: return l10n.transferFailed(describeError(l10n, job.error));
        case TransferStatus::cancelled: return l10n.transferCancelled();
        case TransferStatus::skipped: return l10n.transferSkipped();
    }
    // Reached only for a value outside the listed statuses.
    return {};
}

}  // namespace ostrel
