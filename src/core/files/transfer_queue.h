#pragma once

// Copies files and folders between the two panels, one job after another in the order
// added. A file is written under a temporary name beside its target and put in the
// target's place only once it is complete, so a failed or cancelled copy never harms a file
// that was there. Observers redraw on `changed`.

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/async/clock.h"
#include "core/async/task.h"
#include "core/files/transfer_job.h"

namespace ostrel {

class TransferQueue : public QObject {
    Q_OBJECT

public:
    using JobPtr = std::shared_ptr<TransferJob>;
    // Asked when a file exists at a target: the existing entry (a link there is the link's
    // own entry). Nothing counts as "no".
    using ConflictHandler = std::function<Task<std::optional<ConflictChoice>>(JobPtr job, FsEntry existing)>;
    using FinishedHandler = std::function<void(JobPtr job)>;

    TransferQueue(ConflictHandler onConflict, FinishedHandler onFinished, Clock& clock = Clock::system(),
                  QObject* parent = nullptr);
    ~TransferQueue() override;

    const std::vector<JobPtr>& jobs() const { return jobs_; }
    bool pumping() const { return pumping_; }

    // One job per path, sharing one answer for "all"; starts them in turn.
    std::vector<JobPtr> add(std::shared_ptr<Fs> from, std::shared_ptr<Fs> to, QStringList paths, QString intoDir);
    void cancel(const JobPtr& job);
    void cancelAll();
    void retry(const JobPtr& job);
    void remove(const JobPtr& job);
    void clearFinished();

    // Before the file systems go away: cancels everything and waits (at most `limit`) until
    // the running job has unwound and removed its temporary file.
    Task<void> shutdown(Clock::Duration limit);

    // Entries a single job may plan before it fails: a tree beyond this is not held in memory.
    static inline std::size_t maxPlan = 1'000'000;

Q_SIGNALS:
    void changed();

private:
    struct Item {
        QString source;
        QString target;
        bool isDir = false;
        qint64 size = 0;
        std::optional<int> mode;
    };
    using Guard = QPointer<TransferQueue>;

    static Task<void> pump(Guard self);
    static Task<void> runJob(Guard self, JobPtr job);
    static Task<void> runSteps(Guard self, JobPtr job);
    static Task<std::vector<Item>> plan(Guard self, JobPtr job, FsEntry root);
    static Task<void> refuseSameFile(JobPtr job, QString source, QString target);
    static Task<bool> mayOverwrite(Guard self, JobPtr job, FsEntry existing);
    static Task<void> copyFile(Guard self, JobPtr job, Item item);
    static void checkCancel(const Guard& self, const JobPtr& job);

    void notify();
    void notifyThrottled();
    void startPump();

    ConflictHandler onConflict_;
    FinishedHandler onFinished_;
    Clock& clock_;
    std::vector<JobPtr> jobs_;
    bool pumping_ = false;
    std::optional<Clock::TimePoint> lastNotify_;
    std::vector<Promise<void>> idleWaiters_;
};

// The name under which a file is written beside `name` until it is complete.
QString temporaryNameFor(const QString& name);

}  // namespace ostrel
