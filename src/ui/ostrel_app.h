#pragma once

// The top view: the main window with its page stack, themed and translated from the
// settings and rebuilt when they change.

#include <QMainWindow>
#include <QRect>

#include "core/async/task.h"
#include "ui/hosts/hosts_screen.h"

namespace ostrel {

class AppState;
class Navigator;

class OstrelApp : public QMainWindow {
    Q_OBJECT

public:
    // `openTerminal` opens a terminal for a host row; by default a tab of the terminal tabs
    // screen. It can be replaced later with setOpenTerminal.
    explicit OstrelApp(AppState& state, OpenTerminal openTerminal = {},
                       QWidget* parent = nullptr);

    // Replaces what a click on a host row does.
    void setOpenTerminal(OpenTerminal openTerminal);

    // Pages are pushed onto and popped off this stack; the hosts screen is at the bottom.
    Navigator* navigator() const { return navigator_; }
    HostsScreen* hostsScreen() const { return home_; }

Q_SIGNALS:
    // The window was painted for the first time.
    void firstFramePainted();

protected:
    bool event(QEvent* event) override;
    // Closing asks the open pages first (unsaved edits, say); once closed, the window's
    // place is saved for the next start.
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void applySettings();
    // Back where the window was when the app last closed, within the screens of now.
    void restorePlace();
    void rememberNormalPlace();
    void savePlace();
    Task<void> closeWhenPagesAgree(Task<bool> asked);

    AppState& state_;
    Navigator* navigator_ = nullptr;
    HostsScreen* home_ = nullptr;
    QRect normalPlace_;
    bool painted_ = false;
    bool closeAgreed_ = false;
    bool closeAsked_ = false;
};

}  // namespace ostrel
