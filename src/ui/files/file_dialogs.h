#pragma once

// The file manager's questions: a name (rename, new folder), deleting entries, permission
// bits, and what to do with a file that already exists at a transfer's target.

#include <QPointer>
#include <QString>
#include <optional>
#include <vector>

#include "core/async/task.h"
#include "core/files/fs.h"
#include "core/files/transfer_job.h"
#include "ui/kit/dialogs.h"

class QCheckBox;
class QLabel;

namespace ostrel {

// The trimmed name entered, or nothing when cancelled. `current` fills the field.
Task<std::optional<QString>> askName(QPointer<QWidget> context, QString title, QString current);

// True when the user chose to delete `entries`.
Task<bool> askDeleteEntries(QPointer<QWidget> context, std::vector<FsEntry> entries);

// The permission bits of one entry: a check box per bit; the three octal digits and the
// permission text follow every change.
class ChmodDialog : public ModalDialog {
    Q_OBJECT

public:
    ChmodDialog(QWidget* context, const FsEntry& entry);
    // The nine bits as checked.
    int mode() const;
    void setMode(int mode);
    QCheckBox* box(int bit) const { return boxes_[bit]; }
    QLabel* summary() const { return summary_; }

    // The mode an entry starts from when the server gave none.
    static int startingMode(const FsEntry& entry);

private:
    void refresh();
    QCheckBox* boxes_[9] = {};
    QLabel* summary_ = nullptr;
};

// The full mode to apply (the entry's bits above 0777 kept), or nothing when cancelled.
Task<std::optional<int>> askPermissions(QPointer<QWidget> context, FsEntry entry);

// Asks about an existing file at a transfer's target. `shown` is set to the dialog while
// it is open (its owner may close it, which answers cancel).
Task<ConflictChoice> askConflict(QPointer<QWidget> context, FsEntry existing, QPointer<ModalDialog>* shown);

}  // namespace ostrel
