#pragma once

// All terminals live in one tabs screen pushed over the hosts screen: a strip of tab chips
// above the terminal screens, every tab alive while another is shown, shortcuts for tabs,
// and a question before several tabs are closed at once.

#include <QPointer>
#include <vector>

#include "ui/kit/navigator.h"
#include "ui/terminal/terminal_target.h"

class QFrame;
class QHBoxLayout;
class QKeyEvent;
class QStackedWidget;
class QToolButton;
class QScrollArea;

namespace ostrel {

class AppState;
class TerminalScreen;
class TabChip;

class TerminalTabsScreen : public Page {
    Q_OBJECT

public:
    TerminalTabsScreen(AppState& state, TerminalTarget first, QWidget* parent = nullptr);
    ~TerminalTabsScreen() override;

    // The tabs screen that is alive, if any.
    static TerminalTabsScreen* live();

    int count() const { return static_cast<int>(tabs_.size()); }
    int current() const { return current_; }
    TerminalScreen* screen(int index) const;
    QString title(int index) const;
    // What the tab's chip shows: its title, with " (2)", " (3)" … after it when tabs opened
    // earlier have the same title (two shells on one server).
    QString chipTitle(int index) const;

    void addTab(TerminalTarget target);
    void replaceTab(TerminalScreen* tab, TerminalTarget target);
    void closeTab(TerminalScreen* tab);
    void select(int index);
    void cycle(int delta);
    void reorder(int from, int to);
    void newTab();
    void bringToFront();
    void ensureKeyFocus();
    // Gives the keys to the shown terminal, or to the tabs when its session has ended.
    void focusCurrent();
    // The tab shortcuts; also offered every key by the terminals first. True when used.
    bool handleKey(QKeyEvent* event);

    // With two or more tabs, asks "Close all tabs?" (also before the application quits).
    Task<bool> confirmLeave();
    Task<bool> mayLeave() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct Tab {
        TerminalScreen* screen;
        TabChip* chip;
        int serial;  // order of opening; a tab replaced in place keeps it
    };
    TerminalScreen* makeScreen(TerminalTarget target);
    void afterSwitch();
    void rebuildChips();
    int indexOf(const TerminalScreen* screen) const;

    AppState& state_;
    std::vector<Tab> tabs_;
    int current_ = 0;
    int nextSerial_ = 0;
    bool leaveConfirmed_ = false;
    QFrame* strip_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QHBoxLayout* chipRow_ = nullptr;
    QScrollArea* chipArea_ = nullptr;
};

// Opens a terminal for `target` as a new tab of the live tabs screen, or pushes a tabs
// screen when there is none; with `replace` and `context` inside a tab, that tab shows the
// new target instead.
void openTerminal(QWidget* context, AppState& state, TerminalTarget target, bool replace = false);
// Closes the tab around `context`, or pops the current page.
void closeTerminal(QWidget* context);

}  // namespace ostrel
