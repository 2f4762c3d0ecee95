/*
 * Offers a few choices side by side, where callers pick the id of each segment and get it back
 * when the user clicks.
 */
#pragma once

#include <QPushButton>
#include <QWidget>

class QButtonGroup;
class QHBoxLayout;

namespace ostrel {

// A row of exclusive choices.
class SegmentedButton : public QWidget {
    Q_OBJECT

public:
    explicit SegmentedButton(QWidget* parent = nullptr);
    QPushButton* addSegment(const QString& text, int id);
    void setCurrent(int id);
    // Returns -1 while no segment is checked.
    int current() const;
    QPushButton* segment(int id) const;

Q_SIGNALS:
    void currentChanged(int id);

private:
    void updatePositions();
    QHBoxLayout* layout_;
    QButtonGroup* group_;
};

}  // namespace ostrel
