#pragma once

// Shared helpers of the screen tests: a state in a temporary directory, the main window,
// finding widgets by their texts, and screenshots in both themes.

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "app/app_state.h"
#include "support/test_support.h"

namespace ostrel::test {

// English, light, and the diagnostics question already answered.
std::unique_ptr<AppState> loadState(const TempDir& dir);

HostPtr makeHost(const QString& name, const QString& user, const QString& address,
                 SessionMode mode = SessionMode::plain, int port = 22);

void setThemeMode(AppState& state, ThemeMode mode);

// Saves a picture of `widget` as <name>-light.png and <name>-dark.png, switching the theme
// through the settings of `state`; `prepare` runs before each picture.
void screenshots(AppState& state, QWidget& widget, const QString& name,
                 const std::function<void()>& prepare = {});

// The labels (and label-like widgets) shown inside `root`.
QStringList visibleTexts(QWidget& root);
// A visible button with that text, or nullptr.
QPushButton* findButton(QWidget& root, const QString& text);
// The visible dialog with that object name, once it shows (nullptr after a while).
QDialog* waitForDialog(const QString& objectName);
// Turns the mouse wheel over `window` at `pos` (window coordinates) by `notches` (negative:
// down; a fraction for a fine-grained wheel or touchpad). Delivered as the window system's wheel is: to the widget under the pointer, then
// to its parents until one takes it. True when one took it.
bool turnWheel(QWidget& window, QPoint pos, double notches);
// Presses Tab in `window` until `widget` has the keyboard focus (at most 40 times).
bool tabTo(QWidget& window, QWidget* widget);
// How far, in pixels, the focus ring of `widget` keeps from `text` (in the widget's
// coordinates): the widget is pictured with the keyboard focus and again after Tab has
// moved it on, and what changed is the ring. -1 when no ring shows at all.
int focusRingGap(QWidget& window, QWidget* widget, QRect text);
// Where the text of a label or a button is drawn, in its own coordinates.
QRect textArea(QWidget* widget);
// Runs the event loop until `done` holds or about five seconds passed.
bool waitUntil(const std::function<bool()>& done);

}  // namespace ostrel::test
