#pragma once

// One panel of the file manager without its widgets: the folder shown on one file system,
// its listing and the selection in it. Views redraw on `changed`.

#include <QObject>
#include <QPointer>
#include <QSet>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "core/async/task.h"
#include "core/files/fs.h"

namespace ostrel {

class PanelController : public QObject {
    Q_OBJECT

public:
    explicit PanelController(std::shared_ptr<Fs> fs, QObject* parent = nullptr);

    const std::shared_ptr<Fs>& fs() const { return fs_; }
    const QString& path() const { return path_; }
    const std::vector<FsEntry>& entries() const { return entries_; }
    const QSet<QString>& selected() const { return selected_; }
    std::optional<int> anchor() const { return anchor_; }
    bool loading() const { return loading_; }
    std::exception_ptr error() const { return error_; }

    // Lists `path`; on failure keeps what was shown and stores the error. Finishes when the
    // listing has ended either way.
    Task<void> open(QString path);
    Task<void> refresh() { return open(path_); }
    Task<void> up() { return open(Fs::parent(path_)); }
    // Asks the file system's home folder and opens it.
    Task<void> openHome();

    // A click: `range` extends from the anchor (Shift), `toggle` adds or removes (Ctrl).
    void select(int index, bool range = false, bool toggle = false);
    void selectAll();
    // The selected entries, in listing order.
    std::vector<FsEntry> selection() const;
    bool isSelected(const FsEntry& entry) const { return selected_.contains(entry.path); }

Q_SIGNALS:
    void changed();

private:
    static Task<void> openWith(QPointer<PanelController> self, std::shared_ptr<Fs> fs, QString path);
    static Task<void> openHomeWith(QPointer<PanelController> self, std::shared_ptr<Fs> fs);

    std::shared_ptr<Fs> fs_;
    QString path_;
    std::vector<FsEntry> entries_;
    QSet<QString> selected_;
    std::optional<int> anchor_;
    bool loading_ = false;
    std::exception_ptr error_;
    // Listings under way: only the last one started may change what is shown.
    quint64 serial_ = 0;
};

}  // namespace ostrel
