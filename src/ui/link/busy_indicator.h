#pragma once

// A turning arc in the primary colour: something is under way and no one knows how long it
// takes.

#include <QTimer>
#include <QWidget>

namespace ostrel {

class BusyIndicator : public QWidget {
    Q_OBJECT

public:
    explicit BusyIndicator(int size, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {size_, size_}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int size_;
    int angle_ = 0;
    QTimer turn_;  // only a picture moves: no Clock needed
};

}  // namespace ostrel
