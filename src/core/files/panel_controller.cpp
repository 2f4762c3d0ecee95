/*
 * Keeps a folder listing and the selection in it current while listings run as coroutines. open()
 * and openHome() hand over to static coroutines that hold a guarded pointer to the controller and
 * their own share of the file system, so the controller may be destroyed while they wait. A
 * listing writes its result only if its serial is still the latest. The selection is held as
 * paths, the anchor as an index.
 */
#include "core/files/panel_controller.h"

#include <QPointer>
#include <algorithm>

namespace ostrel {

PanelController::PanelController(std::shared_ptr<Fs> fs, QObject* parent) : QObject(parent), fs_(std::move(fs)) {}

Task<void> PanelController::open(QString path) {
    return openWith(QPointer<PanelController>(this), fs_, std::move(path));
}

Task<void> PanelController::openHome() {
    return openHomeWith(QPointer<PanelController>(this), fs_);
}

Task<void> PanelController::openHomeWith(QPointer<PanelController> self, std::shared_ptr<Fs> fs) {
    QString home;
    try {
        home = co_await fs->home();
    } catch (...) {
        if (!self) co_return;
        self->error_ = std::current_exception();
        Q_EMIT self->changed();
        co_return;
    }
    if (!self) co_return;
    co_await self->open(home);
}

Task<void> PanelController::openWith(QPointer<PanelController> self, std::shared_ptr<Fs> fs, QString path) {
    // Two opens in a row take serials 1 and 2: when listing 1 ends it finds 2 here and leaves
    // loading_ set for the other.
    const quint64 serial = ++self->serial_;
    self->loading_ = true;
    Q_EMIT self->changed();
    std::vector<FsEntry> entries;
    std::exception_ptr failure;
    try {
        entries = co_await fs->list(path);
    } catch (...) {
        failure = std::current_exception();
    }
    // A later listing (or the panel's end) overtook this one: it has nothing to say.
    if (!self || serial != self->serial_) co_return;
    if (failure) {
        self->error_ = failure;
    } else {
        // A refresh of the same path keeps the selection and the anchor.
        if (path != self->path_) {
            self->selected_.clear();
            self->anchor_.reset();
        }
        self->path_ = path;
        self->entries_ = std::move(entries);
        QSet<QString> present;
        present.reserve(qsizetype(self->entries_.size()));
        for (const FsEntry& entry : self->entries_) present.insert(entry.path);
        self->selected_.intersect(present);
        self->error_ = nullptr;
    }
    self->loading_ = false;
    Q_EMIT self->changed();
}

void PanelController::select(int index, bool range, bool toggle) {
    const int count = int(entries_.size());
    if (index < 0 || index >= count) return;
    if (range && anchor_) {
        // The listing may have shrunk since the anchor was set: anchor 9 with 5 entries becomes 4.
        const int from = std::clamp(*anchor_, 0, count - 1);
        if (!toggle) selected_.clear();
        for (int at = std::min(from, index); at <= std::max(from, index); ++at) selected_.insert(entries_[at].path);
        // The anchor stays, so the next range starts from the same entry.
        Q_EMIT changed();
        return;
    }
    const QString& path = entries_[index].path;
    if (toggle) {
        if (!selected_.remove(path)) selected_.insert(path);
    } else {
        selected_ = {path};
    }
    anchor_ = index;
    Q_EMIT changed();
}

void PanelController::selectAll() {
    for (const FsEntry& entry : entries_) selected_.insert(entry.path);
    Q_EMIT changed();
}

std::vector<FsEntry> PanelController::selection() const {
    std::vector<FsEntry> chosen;
    for (const FsEntry& entry : entries_)
        if (selected_.contains(entry.path)) chosen.push_back(entry);
    return chosen;
}

}  // namespace ostrel
