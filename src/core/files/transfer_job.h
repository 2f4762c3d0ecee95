#pragma once

// One path to copy between two file systems, and what the queue view says about it.

#include <QString>
#include <exception>
#include <memory>
#include <optional>

#include "core/files/fs.h"

namespace ostrel {

class AppLocalizations;

enum class TransferStatus { queued, running, done, failed, cancelled, skipped };

enum class ConflictChoice { overwrite, overwriteAll, skip, skipAll, cancel };

// Shared by the jobs of one drop: the "all" answer given for one of them.
struct TransferBatch {
    std::optional<ConflictChoice> choice;  // overwriteAll or skipAll once given
};

struct TransferJob {
    std::shared_ptr<Fs> from;
    std::shared_ptr<Fs> to;
    QString source;
    QString intoDir;
    std::shared_ptr<TransferBatch> batch;
    TransferStatus status = TransferStatus::queued;
    qint64 bytesDone = 0;
    qint64 bytesTotal = 0;
    int filesDone = 0;
    int filesTotal = 0;
    // FIFOs, devices and sockets met inside a copied folder and left out.
    int specialSkipped = 0;
    std::exception_ptr error;
    bool cancelRequested = false;

    QString name() const { return Fs::basename(source); }
    QString target() const { return Fs::join(intoDir, name()); }
    // Towards the server.
    bool upload() const;
};

// The line under a job in the queue view: "Waiting", the progress, "Done · 3/3 files", …
QString transferStatusText(const TransferJob& job, const AppLocalizations& l10n);

}  // namespace ostrel
