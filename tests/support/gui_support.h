#pragma once

// Helpers of the widget tests: the main window on a fresh state, screenshots in both themes,
// finding widgets by their texts, and driving them as a user does, with events.

#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "support/app_support.h"

namespace ostrel {
class OstrelApp;
}

namespace ostrel::test {

HostPtr makeHost(const QString& name, const QString& user, const QString& address,
                 SessionMode mode = SessionMode::plain, int port = 22);

void setThemeMode(AppState& state, ThemeMode mode);

// Saves a picture of `widget` as <name>.png in the screenshot folder and gives it.
QImage saveScreenshot(QWidget& widget, const QString& name);
// Saves a picture of `widget` as <name>-light.png and <name>-dark.png, switching the theme
// through the settings of `state`; `prepare` runs before each picture.
void screenshots(AppState& state, QWidget& widget, const QString& name,
                 const std::function<void()>& prepare = {});

// A state in a temporary folder (see loadState) and the main window on it, shown.
class ShownApp {
public:
    explicit ShownApp(QSize size = {900, 600});
    ~ShownApp();
    ShownApp(const ShownApp&) = delete;
    ShownApp& operator=(const ShownApp&) = delete;

    TempDir dir;
    std::unique_ptr<AppState> state;
    std::unique_ptr<OstrelApp> window;
};

// The labels (and label-like widgets) shown inside `root`.
QStringList visibleTexts(QWidget& root);
// A visible button with that text, or nullptr.
QPushButton* findButton(QWidget& root, const QString& text);
// The visible dialog with that object name, once it shows (nullptr after a while).
QDialog* waitForDialog(const QString& objectName);

// A left click in the middle of `widget` (or at `pos`), as the window system delivers it:
// a move there, a press and a release.
void clickOn(QWidget* widget, QPoint pos = {});
// A left-button drag on `widget` from `from` to `to`, through `steps` moves on the way.
void dragOn(QWidget* widget, QPoint from, QPoint to, int steps = 8);
// A key press and release sent to the widget that has the keyboard focus.
void pressKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
// Typed text, sent to the widget that has the keyboard focus.
void typeText(const QString& text);
// Replaces the text of `edit` as a user does: a click into it, Ctrl+A, then the new text
// typed (or Delete for none), all to the widget that has the focus.
void replaceText(QLineEdit* edit, const QString& text);
// Turns the mouse wheel over `window` at `pos` (window coordinates) by `notches` (negative:
// down; a fraction for a fine-grained wheel or touchpad). Delivered as the window system's
// wheel is: to the widget under the pointer, then to its parents until one takes it. True
// when one took it.
bool turnWheel(QWidget& window, QPoint pos, double notches);
// Turns the wheel over the middle of `widget` (see turnWheel) until `done` holds, at most
// 200 notches; true when it does.
bool wheelUntil(QWidget* widget, double notches, const std::function<bool()>& done);
// Presses Tab in `window` until `widget` has the keyboard focus (at most 40 times).
bool tabTo(QWidget& window, QWidget* widget);
// How far, in pixels, the focus ring of `widget` keeps from `text` (in the widget's
// coordinates): the widget is pictured with the keyboard focus and again after Tab has
// moved it on, and what changed is the ring. -1 when no ring shows at all.
int focusRingGap(QWidget& window, QWidget* widget, QRect text);
// Where the text of a label or a button is drawn, in its own coordinates.
QRect textArea(QWidget* widget);

}  // namespace ostrel::test
