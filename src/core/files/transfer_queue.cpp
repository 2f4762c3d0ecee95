/*
 * Runs copy jobs one at a time in detached coroutines. add and retry start pump, which takes the
 * first queued job, awaits runJob and repeats until none is queued. runSteps checks the source,
 * has plan list the whole tree, then creates folders and copies files in that order; runJob turns
 * whatever it throws into the job's final status. The coroutines hold the queue only as a
 * QPointer, which goes null when the queue is destroyed, and checkCancel turns that, or a set
 * cancel flag, into TransferCancelled.
 */
#include "core/files/transfer_queue.h"

#include <QRandomGenerator>
#include <algorithm>

#include "core/async/timeout.h"
#include "core/diag/diag.h"
#include "core/files/file_errors.h"

namespace ostrel {

namespace {

// remove and clearFinished rely on this to leave waiting and running jobs in the list.
bool isFinished(TransferStatus status) {
    return status != TransferStatus::queued && status != TransferStatus::running;
}

// A link to a folder does not count: runSteps refuses to copy a folder's contents through it, and
// treats it as an ordinary conflict when a file is to go there.
bool isRealFolder(const FsEntry& entry) {
    return entry.isDir && !entry.isLink;
}

}  // namespace

QString temporaryNameFor(const QString& name) {
    // Short enough for any file system's name limit, recognisable, and hidden.
    QString stem = name.left(60);
    // The cut at 60 counts UTF-16 units and may fall inside a surrogate pair; a lone half is no
    // valid character in a file name.
    if (!stem.isEmpty() && stem.back().isHighSurrogate()) stem.chop(1);
    const quint32 random = QRandomGenerator::global()->generate();
    // Zero-padded to eight hex digits, so the name has at most 1 + 60 + 8 + 8 + 5 = 82 units:
    // "a.txt" with 0x1a2b gives ".a.txt.ostrel-00001a2b.part".
    return u'.' + stem + QStringLiteral(".ostrel-") + QStringLiteral("%1").arg(random, 8, 16, QChar(u'0')) +
           QStringLiteral(".part");
}

// The clock is kept by reference and must outlive the queue.
TransferQueue::TransferQueue(ConflictHandler onConflict, FinishedHandler onFinished, Clock& clock, QObject* parent)
    : QObject(parent), onConflict_(std::move(onConflict)), onFinished_(std::move(onFinished)), clock_(clock) {}

TransferQueue::~TransferQueue() {
    // A running job sees the flag (or this queue gone) at its next step and removes its
    // temporary file; it keeps its file systems alive until then.
    for (const JobPtr& job : jobs_) job->cancelRequested = true;
}

std::vector<TransferQueue::JobPtr> TransferQueue::add(std::shared_ptr<Fs> from, std::shared_ptr<Fs> to,
                                                      QStringList paths, QString intoDir) {
    auto batch = std::make_shared<TransferBatch>();
    std::vector<JobPtr> added;
    for (const QString& path : paths) {
        auto job = std::make_shared<TransferJob>();
        job->from = from;
        job->to = to;
        job->source = path;
        job->intoDir = intoDir;
        job->batch = batch;
        added.push_back(job);
        jobs_.push_back(job);
    }
    notify();
    // Does nothing while a pump is running; its loop finds the new jobs on a later pass.
    startPump();
    return added;
}

// A queued job ends at once because no coroutine works on it yet. A running one only gets the
// flag, and its status changes when runJob sees the copy unwind. Finished jobs stay as they are.
void TransferQueue::cancel(const JobPtr& job) {
    if (job->status == TransferStatus::queued) {
        job->status = TransferStatus::cancelled;
        notify();
    } else if (job->status == TransferStatus::running) {
        job->cancelRequested = true;
    }
}

void TransferQueue::cancelAll() {
    // Iterates over a copy, since each cancel may emit changed and a slot may alter jobs_.
    const std::vector<JobPtr> all = jobs_;
    for (const JobPtr& job : all) cancel(job);
}

void TransferQueue::retry(const JobPtr& job) {
    if (job->status != TransferStatus::failed && job->status != TransferStatus::cancelled &&
        job->status != TransferStatus::skipped)
        return;
    job->status = TransferStatus::queued;
    job->error = nullptr;
    job->bytesDone = 0;
    job->filesDone = 0;
    job->specialSkipped = 0;
    job->cancelRequested = false;
    // A fresh batch, so an "all" answer given for the original drop no longer decides this job's
    // conflicts.
    job->batch = std::make_shared<TransferBatch>();
    notify();
    startPump();
}

void TransferQueue::remove(const JobPtr& job) {
    if (!isFinished(job->status)) return;
    const auto at = std::find(jobs_.begin(), jobs_.end(), job);
    if (at == jobs_.end()) return;
    jobs_.erase(at);
    notify();
}

void TransferQueue::clearFinished() {
    std::erase_if(jobs_, [](const JobPtr& job) { return isFinished(job->status); });
    notify();
}

Task<void> TransferQueue::shutdown(Clock::Duration limit) {
    // Must come first: with no job left queued, the pump ends as soon as the running one has
    // unwound, and then resolves the promise stored below.
    cancelAll();
    if (!pumping_) co_return;
    Promise<void> idle;
    idleWaiters_.push_back(idle);
    auto bounded = withTimeout(idle.task(), clock_, limit, QStringLiteral("stopping transfers"));
    try {
        co_await bounded;
    } catch (const TimeoutError&) {
        Diag::write(QStringLiteral("transfers still running at shutdown"));
    }
}

void TransferQueue::notify() {
    Q_EMIT changed();
}

// At most one signal per 100 ms from here: calls at 0, 40 and 100 ms notify at 0 and 100. A
// dropped call is not made up for later; the plain notify at the end of runJob shows the final
// numbers.
void TransferQueue::notifyThrottled() {
    const Clock::TimePoint now = clock_.now();
    if (lastNotify_ && now - *lastNotify_ < std::chrono::microseconds(100'000)) return;
    lastNotify_ = now;
    notify();
}

void TransferQueue::startPump() {
    if (pumping_) return;
    pump(Guard(this)).detach();
}

Task<void> TransferQueue::pump(Guard self) {
    // Tested again besides startPump, so that there is never a second loop and jobs stay strictly
    // sequential.
    if (!self || self->pumping_) co_return;
    self->pumping_ = true;
    try {
        for (;;) {
            const auto& jobs = self->jobs_;
            // The search restarts at the front on each pass, so a retried job runs before queued
            // jobs that stand after it.
            const auto next = std::find_if(jobs.begin(), jobs.end(),
                                           [](const JobPtr& job) { return job->status == TransferStatus::queued; });
            if (next == jobs.end()) break;
            // An own reference, because the list may change during the await and invalidate the
            // iterator.
            JobPtr job = *next;
            co_await runJob(self, job);
            if (!self) co_return;
            if (self->onFinished_) self->onFinished_(job);
            // The handler may have destroyed the queue.
            if (!self) co_return;
        }
    } catch (...) {
        Diag::write(QStringLiteral("transfer pump stopped: ") + errorMessage(std::current_exception()));
    }
    if (!self) co_return;
    // Nothing suspends between the search that found no job and this line, so no add can slip in
    // between and be left without a pump.
    self->pumping_ = false;
    self->notify();
    for (const Promise<void>& waiter : std::exchange(self->idleWaiters_, {})) waiter.resolve();
}

void TransferQueue::checkCancel(const Guard& self, const JobPtr& job) {
    if (!self || job->cancelRequested) throw TransferCancelled();
}

Task<void> TransferQueue::runJob(Guard self, JobPtr job) {
    job->status = TransferStatus::running;
    job->bytesDone = 0;
    job->filesDone = 0;
    job->specialSkipped = 0;
    self->notify();
    try {
        co_await runSteps(self, job);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // Once a cancel was requested, any error counts as its consequence, so a read that breaks
        // off while stopping is not reported as a failure.
        if (errorIs<TransferCancelled>(error) || job->cancelRequested) {
            job->status = TransferStatus::cancelled;
        } else {
            job->status = TransferStatus::failed;
            job->error = error;
            Diag::write(QStringLiteral("transfer failed: ") + errorMessage(error));
        }
    }
    // A cancel that arrives during the last step, too late to stop it, is dropped and the job
    // stays done.
    job->cancelRequested = false;
    if (self) self->notify();
}

Task<void> TransferQueue::runSteps(Guard self, JobPtr job) {
    const std::optional<FsEntry> root = co_await job->from->stat(job->source);
    checkCancel(self, job);
    if (!root) throw TransferError(TransferProblem::notFound, job->source);
    // The name becomes part of the target path; plan checks the names below the root the same way.
    if (!Fs::isSafeName(job->name())) throw TransferError(TransferProblem::unsafeName, job->name());
    if (root->isSpecial) throw TransferError(TransferProblem::notRegularFile, job->source);
    if (job->from->sameSystem(*job->to)) co_await refuseSameFile(job, job->source, job->target());

    // Planning everything before the first write gives the totals and lets an unsafe name or an
    // oversized tree fail the job before anything is created at the target.
    const std::vector<Item> items = co_await plan(self, job, *root);
    checkCancel(self, job);
    job->bytesTotal = 0;
    job->filesTotal = 0;
    for (const Item& item : items) {
        job->bytesTotal += item.size;
        if (!item.isDir) ++job->filesTotal;
    }
    self->notify();

    bool allSkipped = true;
    for (const Item& item : items) {
        checkCancel(self, job);
        // LSTAT: a link at the target is looked at itself, never followed.
        const std::optional<FsEntry> existing = co_await job->to->lstat(item.target);
        checkCancel(self, job);
        if (item.isDir) {
            if (!existing) {
                // The parent is there already, as plan puts each folder before its contents. An
                // existing real folder is merged into instead.
                co_await job->to->mkdir(item.target);
            } else if (!isRealFolder(*existing)) {
                throw TransferError(TransferProblem::notAFolder, item.target);
            }
        } else {
            if (existing && isRealFolder(*existing)) throw TransferError(TransferProblem::isAFolder, item.target);
            bool copy = true;
            if (existing) {
                if (job->from->sameSystem(*job->to)) co_await refuseSameFile(job, item.source, item.target);
                copy = co_await mayOverwrite(self, job, *existing);
            }
            if (!copy) {
                // Skipped files count as done, so that the progress still reaches the totals.
                ++job->filesDone;
                job->bytesDone += item.size;
                self->notifyThrottled();
                continue;
            }
            co_await copyFile(self, job, item);
        }
        allSkipped = false;
    }
    // A folder item clears allSkipped as well, so a folder whose files were all skipped ends as
    // done; only a job for a single file can end as skipped.
    job->status = allSkipped && job->filesTotal > 0 ? TransferStatus::skipped : TransferStatus::done;
}

// Equal paths fail without asking the file system; different paths fail when both identities
// match. A target without an identity passes.
Task<void> TransferQueue::refuseSameFile(JobPtr job, QString source, QString target) {
    if (source == target) throw TransferError(TransferProblem::sameFile, target);
    const std::optional<QString> targetId = co_await job->to->identity(target);
    if (!targetId) co_return;
    const std::optional<QString> sourceId = co_await job->from->identity(source);
    if (sourceId == targetId) throw TransferError(TransferProblem::sameFile, target);
}

Task<std::vector<TransferQueue::Item>> TransferQueue::plan(Guard self, JobPtr job, FsEntry root) {
    // Depth first in listing order, with a stack of our own: a deep tree cannot overflow ours.
    struct Pending {
        FsEntry entry;
        QString target;
    };
    std::vector<Item> items;
    std::vector<Pending> stack{{std::move(root), job->target()}};
    while (!stack.empty()) {
        checkCancel(self, job);
        Pending pending = std::move(stack.back());
        stack.pop_back();
        const FsEntry& entry = pending.entry;
        // Folders count as 0 bytes, since only file contents add to the progress.
        items.push_back({entry.path, pending.target, entry.isDir, entry.isDir ? 0 : entry.size, entry.mode});
        if (entry.isDir) {
            const std::vector<FsEntry> children = co_await job->from->list(entry.path);
            checkCancel(self, job);
            std::vector<Pending> next;
            for (const FsEntry& child : children) {
                if (child.isDir && child.isLink) continue;  // links to folders inside are not followed
                if (!Fs::isSafeName(child.name)) throw TransferError(TransferProblem::unsafeName, child.name);
                if (child.isSpecial) {
                    ++job->specialSkipped;
                    continue;
                }
                next.push_back({child, Fs::join(pending.target, child.name)});
            }
            // Pushed in reverse, so that for children a, b, c the next one popped is a, and its
            // whole subtree is planned before b.
            stack.insert(stack.end(), std::make_move_iterator(next.rbegin()), std::make_move_iterator(next.rend()));
        }
        // Counts the waiting entries too, so one huge folder is caught right after its listing.
        // Exactly maxPlan entries still pass.
        if (items.size() + stack.size() > maxPlan) throw TransferError(TransferProblem::tooManyEntries, job->source);
    }
    co_return items;
}

Task<bool> TransferQueue::mayOverwrite(Guard self, JobPtr job, FsEntry existing) {
    if (job->batch->choice == ConflictChoice::overwriteAll) co_return true;
    if (job->batch->choice == ConflictChoice::skipAll) co_return false;
    checkCancel(self, job);
    if (!self->onConflict_) co_return false;
    auto question = self->onConflict_(job, std::move(existing));
    const std::optional<ConflictChoice> answer = co_await question;
    // The question may have been open for long; the job may be cancelled or the queue gone by now.
    checkCancel(self, job);
    if (!answer) co_return false;
    switch (*answer) {
        case ConflictChoice::overwriteAll:
        case ConflictChoice::skipAll: job->batch->choice = *answer; break;
        // Ends this job only; the other jobs of the batch go on.
        case ConflictChoice::cancel: throw TransferCancelled();
        default: break;
    }
    co_return *answer == ConflictChoice::overwrite || *answer == ConflictChoice::overwriteAll;
}

Task<void> TransferQueue::copyFile(Guard self, JobPtr job, Item item) {
    const qint64 before = job->bytesDone;
    const QString temporary = Fs::join(Fs::parent(item.target), temporaryNameFor(Fs::basename(item.target)));
    auto created = std::make_shared<bool>(false);
    auto counted = std::make_shared<ObservedSource>(job->from->read(item.source), [self, job](const QByteArray& chunk) {
        // Throwing from the observer stops the write between chunks, so a large file need not
        // finish before a cancel takes effect.
        checkCancel(self, job);
        job->bytesDone += chunk.size();
        self->notifyThrottled();
    });
    std::exception_ptr failure;
    try {
        WriteOptions options;
        // If the temporary name is already taken, creation fails with created still false, and the
        // cleanup leaves that foreign file alone.
        options.exclusive = true;
        // Never more open than the source while it is written (the umask applies too).
        if (item.mode) options.createMode = *item.mode & 0777;
        options.onCreated = [created] { *created = true; };
        co_await job->to->write(temporary, counted, std::move(options));
        checkCancel(self, job);
        if (job->upload() && item.mode) {
            try {
                // Sets the bits the umask removed at creation, before the file takes the target's
                // place. A server that refuses still gets the file.
                co_await job->to->chmod(temporary, *item.mode & 07777);
            } catch (...) {
            }
        }
        checkCancel(self, job);
        co_await job->to->replace(temporary, item.target);
        *created = false;  // it is the target now
    } catch (...) {
        // Kept for later because C++ allows no co_await inside a catch handler, and the cleanup
        // has to await.
        failure = std::current_exception();
    }
    if (failure) {
        try {
            co_await counted->close();
        } catch (...) {
        }
        // Only our own temporary file goes; what was at the target stays as it was.
        if (*created) {
            try {
                co_await job->to->remove(temporary);
            } catch (...) {
            }
        }
        std::rethrow_exception(failure);
    }
    // Corrects the count to the planned size: a file planned at 100 bytes that grew to 120 still
    // adds 100, so the sum matches bytesTotal.
    job->bytesDone = before + item.size;
    ++job->filesDone;
    if (self) self->notifyThrottled();
}

}  // namespace ostrel
