#pragma once

// A screen's main action in the bottom-right corner of its parent, with a turning arc beside
// it while the action runs. It keeps its place when the parent is resized.

#include <QPushButton>
#include <QWidget>

namespace ostrel {

class BusyIndicator;

class FloatingAction : public QWidget {
public:
    // The names are the button's and the arc's object names (tests find them by these).
    FloatingAction(const QString& buttonName, const QString& progressName, QWidget* parent);

    QPushButton* button() const { return button_; }
    void setBusy(bool busy);
    // Fits and places the widget again after the button's text or icon changed.
    void place();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    BusyIndicator* progress_ = nullptr;
    QPushButton* button_ = nullptr;
};

}  // namespace ostrel
