#pragma once

// The app lock rows of the settings: the lock switch, and while the lock is on, "Change PIN
// or password" and "Lock after". Each change is confirmed with the current PIN or password.

#include <QWidget>

namespace ostrel {

class AppState;
class DropDown;
class ListTile;
class SwitchTile;

class AppLockTiles : public QWidget {
    Q_OBJECT

public:
    explicit AppLockTiles(AppState& state, QWidget* parent = nullptr);
    // Shows the settings as they are now.
    void refresh();

    SwitchTile* lockSwitch() const { return switch_; }
    ListTile* changeTile() const { return change_; }
    DropDown* lockAfter() const { return lockAfter_; }

private:
    void toggle();
    void changePin();

    AppState& state_;
    SwitchTile* switch_;
    ListTile* change_;
    ListTile* lockAfterTile_;
    DropDown* lockAfter_;
    bool busy_ = false;  // a dialog of ours is open
};

}  // namespace ostrel
