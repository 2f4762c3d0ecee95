/*
 * Shows the transfer queue as a list with one row per job. On the queue's changed signal
 * QueueView::sync() drops the rows of jobs that are gone, inserts rows for new ones and lets the
 * remaining rows update themselves. The map shown_ links a job's address to its row. The buttons
 * only call the queue, and a row changes its look when sync() next reaches it.
 */
#include "ui/files/queue_view.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "core/files/shown_text.h"
#include "core/files/transfer_queue.h"
#include "l10n/app_localizations.h"
#include "ui/files/file_icons.h"
#include "ui/kit/buttons.h"
#include "ui/kit/containers.h"
#include "ui/kit/labels.h"
#include "ui/kit/style.h"

namespace ostrel {

namespace {

// Failed and cancelled jobs count as finished too, as would a status added later.
bool isFinished(TransferStatus status) {
    return status != TransferStatus::queued && status != TransferStatus::running;
}

}  // namespace

// One job: icon, "name  →  folder", a bar while running, the status line and buttons.
class QueueRow : public QWidget {
public:
    // Icon and title are set from the job here; sync() later updates just the bar, the status line
    // and the buttons.
    QueueRow(TransferQueue* queue, std::shared_ptr<TransferJob> job, QWidget* parent) : QWidget(parent), job_(job) {
        const AppLocalizations& l10n = texts();
        setObjectName(QStringLiteral("queueRow"));
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(8, 2, 8, 2);
        icon_ = new QLabel(this);
        paintIcon();
        layout->addWidget(icon_);
        auto* middle = new QVBoxLayout;
        middle->setSpacing(2);
        auto* title = new ElidedLabel(shownText(job->name()) + QStringLiteral("  →  ") + shownText(job->intoDir), this);
        title->setObjectName(QStringLiteral("jobTitle"));
        middle->addWidget(title);
        bar_ = new QProgressBar(this);
        bar_->setObjectName(QStringLiteral("jobProgress"));
        bar_->setTextVisible(false);
        bar_->setFixedHeight(4);
        bar_->setRange(0, 1000);
        middle->addWidget(bar_);
        status_ = new ElidedLabel(QString(), this);
        status_->setObjectName(QStringLiteral("jobStatus"));
        middle->addWidget(status_);
        layout->addLayout(middle, 1);
        // The buttons may outlive the queue, so their handlers check this pointer. They also hold
        // the job by shared pointer, which keeps it valid for the call.
        QPointer<TransferQueue> owner(queue);
        cancel_ = textButton(l10n.cancel(), this);
        connect(cancel_, &QPushButton::clicked, this, [owner, job] {
            if (owner) owner->cancel(job);
        });
        retry_ = textButton(l10n.fmRetry(), this);
        connect(retry_, &QPushButton::clicked, this, [owner, job] {
            if (owner) owner->retry(job);
        });
        remove_ = textButton(l10n.fmRemoveFromList(), this);
        connect(remove_, &QPushButton::clicked, this, [owner, job] {
            if (owner) owner->remove(job);
        });
        layout->addWidget(cancel_);
        layout->addWidget(retry_);
        layout->addWidget(remove_);
        sync();
    }

    void paintIcon() {
        icon_->setPixmap(fileIconPixmap(job_->upload() ? FileIcon::upload : FileIcon::download, 18,
                                        toneColor(Tone::onSurfaceVariant), devicePixelRatioF()));
    }

    void sync() {
        const TransferJob& job = *job_;
        const bool running = job.status == TransferStatus::running;
        bar_->setVisible(running);
        if (running) {
            // Without a known total there is no share to show, so the bar turns into a busy
            // indicator.
            if (job.bytesTotal <= 0) {
                bar_->setRange(0, 0);
            } else {
                // Restores the normal range, which an earlier call may have set to busy. With 512
                // of 2048 bytes done the part is 0.25 and the value 250; the clamp keeps a count
                // beyond the total at 1000.
                bar_->setRange(0, 1000);
                const double part = std::clamp(double(job.bytesDone) / double(job.bytesTotal), 0.0, 1.0);
                bar_->setValue(int(part * 1000));
            }
        }
        status_->setText(shownText(transferStatusText(job, texts())));
        setStyleRole(status_, job.status == TransferStatus::failed ? "error" : "secondary");
        setPlainToolTip(status_, status_->text());
        // A queued or running job offers Cancel, a failed or cancelled one Retry and Remove, and
        // one that finished otherwise only Remove.
        cancel_->setVisible(!isFinished(job.status));
        retry_->setVisible(job.status == TransferStatus::failed || job.status == TransferStatus::cancelled);
        remove_->setVisible(isFinished(job.status));
    }

protected:
    void changeEvent(QEvent* event) override {
        QWidget::changeEvent(event);
        if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) paintIcon();
    }

private:
    // Shared ownership keeps the job's address from being reused while the row exists, so a new
    // job can't be mistaken for an old one in shown_.
    std::shared_ptr<TransferJob> job_;
    QLabel* icon_;
    QProgressBar* bar_;
    QLabel* status_;
    QPushButton* cancel_;
    QPushButton* retry_;
    QPushButton* remove_;
};

QueueView::QueueView(TransferQueue* queue, QWidget* parent) : QFrame(parent), queue_(queue) {
    const AppLocalizations& l10n = texts();
    setObjectName(QStringLiteral("queueView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->setSpacing(2);
    auto* header = new QHBoxLayout;
    auto* title = plainLabel(l10n.fmTransfers(), this);
    title->setFont(scaledFont(font(), 1.05, QFont::Medium));
    header->addWidget(title);
    header->addStretch(1);
    clear_ = textButton(l10n.fmClearFinished(), this);
    clear_->setObjectName(QStringLiteral("clearFinished"));
    connect(clear_, &QPushButton::clicked, this, [this] { queue_->clearFinished(); });
    header->addWidget(clear_);
    layout->addLayout(header);
    hint_ = plainLabel(l10n.fmQueueHint(), this, true);
    hint_->setObjectName(QStringLiteral("queueHint"));
    setStyleRole(hint_, "secondary");
    hint_->setAlignment(Qt::AlignCenter);
    // Hint and scroll area have the same stretch and are never shown together after sync(), so one
    // takes the place of the other.
    layout->addWidget(hint_, 1);
    auto* content = new QWidget;
    rows_ = new QVBoxLayout(content);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(0);
    // The stretch stays last because rows are inserted before it, and it pushes them to the top.
    rows_->addStretch(1);
    scroll_ = plainScrollArea(content, this);
    layout->addWidget(scroll_, 1);
    connect(queue_, &TransferQueue::changed, this, [this] { sync(); });
    sync();
}

// Gives null for a job that has no row.
QWidget* QueueView::rowOf(const TransferJob* job) const {
    const auto at = shown_.find(job);
    return at == shown_.end() ? nullptr : at->second;
}

void QueueView::sync() {
    const auto& jobs = queue_->jobs();
    // Rows of removed jobs go; new jobs get rows in queue order (oldest first).
    for (auto at = shown_.begin(); at != shown_.end();) {
        // This pass must come before the insertions: a leftover row would shift the layout, and
        // the index counted below would no longer match.
        const bool present = std::any_of(jobs.begin(), jobs.end(), [&](const auto& job) { return job.get() == at->first; });
        if (present) {
            ++at;
        } else {
            // Deleting the widget also takes it out of the layout. erase() returns the next entry,
            // so the loop goes on from a valid iterator.
            delete at->second;
            at = shown_.erase(at);
        }
    }
    int index = 0;
    bool anyFinished = false;
    for (const auto& job : jobs) {
        anyFinished = anyFinished || isFinished(job->status);
        auto at = shown_.find(job.get());
        if (at == shown_.end()) {
            auto* row = new QueueRow(queue_, job, scroll_->widget());
            // The index is the job's place in the queue. If A and B have rows and C is new behind
            // them, C goes in at 2, before the stretch. Existing rows are not moved, so this
            // relies on the queue keeping the order of its jobs.
            rows_->insertWidget(index, row);
            shown_.emplace(job.get(), row);
        } else {
            at->second->sync();
        }
        ++index;
    }
    clear_->setEnabled(anyFinished);
    hint_->setVisible(jobs.empty());
    scroll_->setVisible(!jobs.empty());
}

}  // namespace ostrel
