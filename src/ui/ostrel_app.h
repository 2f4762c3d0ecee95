#pragma once

// The top view: the main window with its page stack, themed and translated from the
// settings and rebuilt when they change.

#include <QMainWindow>

namespace ostrel {

class AppState;
class HomePage;
class Navigator;

class OstrelApp : public QMainWindow {
    Q_OBJECT

public:
    explicit OstrelApp(AppState& state, QWidget* parent = nullptr);

    // Pages are pushed onto and popped off this stack; the home page is at the bottom.
    Navigator* navigator() const { return navigator_; }

Q_SIGNALS:
    // The window was painted for the first time.
    void firstFramePainted();

protected:
    bool event(QEvent* event) override;

private:
    void applySettings();

    AppState& state_;
    Navigator* navigator_ = nullptr;
    HomePage* home_ = nullptr;
    bool painted_ = false;
};

}  // namespace ostrel
