#pragma once

// The transfer list under the panels: a header with "Clear finished", a hint while empty,
// and one compact row per job (direction, name → folder, a bar while running, its status
// line and its buttons). Rows are kept and updated in place, so progress redraws are cheap.

#include <QFrame>
#include <map>
#include <memory>

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace ostrel {

class TransferQueue;
struct TransferJob;
class QueueRow;

class QueueView : public QFrame {
    Q_OBJECT

public:
    explicit QueueView(TransferQueue* queue, QWidget* parent = nullptr);

    // The row of a job (tests find its buttons there), or nullptr.
    QWidget* rowOf(const TransferJob* job) const;

private:
    void sync();

    TransferQueue* queue_;
    QPushButton* clear_;
    QLabel* hint_;
    QScrollArea* scroll_;
    QVBoxLayout* rows_;
    std::map<const TransferJob*, QueueRow*> shown_;
};

}  // namespace ostrel
