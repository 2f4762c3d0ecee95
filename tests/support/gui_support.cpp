/*
 * Drives widgets in tests through Qt events and judges them partly by their pictures. Pointer
 * helpers send events to a given widget, while key helpers send them to whichever widget holds the
 * focus, so a click or tabTo() has to come first. The picture helpers settle the event loop before
 * they grab, so that pending theme changes and repaints are in the image.
 */
#include "support/gui_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QMouseEvent>
#include <QSet>
#include <QTest>
#include <QTextEdit>
#include <QWheelEvent>
#include <algorithm>
#include <cstdlib>

#include "l10n/app_localizations.h"
#include "ui/ostrel_app.h"

namespace ostrel::test {

HostPtr makeHost(const QString& name, const QString& user, const QString& address,
                 SessionMode mode, int port) {
    auto host = std::make_shared<Host>(QStringList{address}, name, user);
    host->mode = mode;
    host->port = port;
    host->auth = AuthMethod::password;
    return host;
}

void setThemeMode(AppState& state, ThemeMode mode) {
    // Waits for the settings update itself, then settles so that what it left in the event loop
    // runs before the caller looks at the widgets.
    waitFor(state.settings().update([mode](SettingsValues& v) { v.themeMode = mode; }));
    settle();
}

QImage saveScreenshot(QWidget& widget, const QString& name) {
    const QString dir = QStringLiteral(OSTREL_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    settle();
    const QImage image = widget.grab().toImage();
    const QString file = dir + u'/' + name + QStringLiteral(".png");
    EXPECT_TRUE(image.save(file)) << file.toStdString();
    return image;
}

namespace {

// How many colours a picture holds, counting up to `enough`.
int colourCount(const QImage& image, int enough) {
    // Looks at every second pixel in each direction, a quarter of them all, and stops once
    // `enough` colours are seen, so the result never exceeds `enough`.
    QSet<QRgb> seen;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2) {
            seen.insert(image.pixel(x, y));
            if (seen.size() >= enough) return enough;
        }
    return static_cast<int>(seen.size());
}

// Averages lightness, from 0 for black to 1 for white, over one pixel in sixteen; an empty image
// gives 0 instead of a division by zero.
double meanLightness(const QImage& image) {
    double sum = 0;
    qint64 count = 0;
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4, ++count)
            sum += QColor(image.pixel(x, y)).lightnessF();
    return count ? sum / static_cast<double>(count) : 0;
}

}  // namespace

void screenshots(AppState& state, QWidget& widget, const QString& name,
                 const std::function<void()>& prepare) {
    QImage pictures[2];
    for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
        setThemeMode(state, mode);
        // Runs after the theme switch, so whatever `prepare` opens or changes is already in the
        // theme being pictured.
        if (prepare) prepare();
        settle();
        const bool light = mode == ThemeMode::light;
        // Slot 0 is light and slot 1 is dark; the lightness check after the loop relies on that
        // order.
        QImage& picture = pictures[light ? 0 : 1];
        picture = saveScreenshot(widget, name + (light ? QStringLiteral("-light")
                                                       : QStringLiteral("-dark")));
        // The whole widget, drawn: texts and shapes on a background, not one flat colour.
        EXPECT_EQ(picture.size(), widget.size() * picture.devicePixelRatio()) << name.toStdString();
        EXPECT_GE(colourCount(picture, 8), 8) << name.toStdString();
    }
    // The theme took effect.
    EXPECT_GT(meanLightness(pictures[0]), meanLightness(pictures[1]) + 0.2) << name.toStdString();
    // Leaves the light theme set, whatever mode was on before the call.
    setThemeMode(state, ThemeMode::light);
}

// Members are built in the order the class declares them: the folder before the state loaded from
// it, and the state before the window made on it.
ShownApp::ShownApp(QSize size) : state(loadState(dir)), window(std::make_unique<OstrelApp>(*state)) {
    window->resize(size);
    window->show();
    settle();
}

// The window goes first, and what it left in the event loop runs while the state and the folder
// still exist.
ShownApp::~ShownApp() {
    window.reset();
    settle();
}

// Gives all labels before all text edits, not in their order on screen. Empty labels are skipped,
// but an empty text edit adds an empty string.
QStringList visibleTexts(QWidget& root) {
    QStringList texts;
    for (QLabel* label : root.findChildren<QLabel*>())
        if (label->isVisibleTo(&root) && !label->text().isEmpty()) texts << label->text();
    for (QTextEdit* text : root.findChildren<QTextEdit*>())
        if (text->isVisibleTo(&root)) texts << text->toPlainText();
    return texts;
}

// Compares the whole text as set on the button, including an & that marks a mnemonic.
QPushButton* findButton(QWidget& root, const QString& text) {
    for (QPushButton* button : root.findChildren<QPushButton*>())
        if (button->text() == text && button->isVisibleTo(&root)) return button;
    return nullptr;
}

bool turnWheel(QWidget& window, QPoint pos, double notches) {
    QWidget* target = window.childAt(pos);
    if (!target) target = &window;
    QPointF local = target->mapFrom(&window, QPointF(pos));
    const QPointF global = window.mapToGlobal(QPointF(pos));
    for (QWidget* w = target; w; w = w->parentWidget()) {
        // Qt counts 120 units to a wheel notch, so -0.5 notches become -60. Each widget on the way
        // up gets a fresh event with the position in its own coordinates.
        QWheelEvent wheel(local, global, QPoint(), QPoint(0, qRound(notches * 120)), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        const bool handled = QApplication::sendEvent(w, &wheel);
        if (handled && wheel.isAccepted()) return true;
        // A dialog's parent widget lies in another window, so the walk ends at the window's edge.
        if (w->isWindow()) break;
        local = w->mapToParent(local);
    }
    return false;
}

void clickOn(QWidget* widget, QPoint pos) {
    ASSERT_NE(widget, nullptr);
    // A click brings its window forward, as the window manager does; the offscreen platform
    // has none, so a window under a dialog that closed stays inactive otherwise.
    QWidget* window = widget->window();
    // A window blocked by another modal window is not activated; with no modal window about, any
    // visible one may be.
    QWidget* modal = QApplication::activeModalWidget();
    if (window->isVisible() && QApplication::activeWindow() != window && (!modal || modal == window)) {
        window->activateWindow();
        (void)QTest::qWaitForWindowActive(window);
    }
    // A null point means "not given", so (0, 0) clicks the centre and not the top left corner.
    if (pos.isNull()) pos = widget->rect().center();
    QTest::mouseMove(widget, pos);
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, pos);
}

void dragOn(QWidget* widget, QPoint from, QPoint to, int steps) {
    ASSERT_NE(widget, nullptr);
    QTest::mouseMove(widget, from);
    QTest::mousePress(widget, Qt::LeftButton, Qt::NoModifier, from);
    for (int i = 1; i <= steps; ++i) {
        // Multiplies before dividing, so the last step lands exactly on `to`. A drag of 20 pixels
        // in 8 steps passes 3, 5, 8 and 10, rounded from 2.5, 5, 7.5 and 10.
        const QPoint at = from + (to - from) * i / steps;
        // The move names no changed button but the left one as still held, which is how a widget
        // tells a drag from a hover.
        QMouseEvent move(QEvent::MouseMove, QPointF(at), widget->mapToGlobal(QPointF(at)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &move);
    }
    QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, to);
    settle();
}

void pressKey(Qt::Key key, Qt::KeyboardModifiers modifiers) {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr) << "no widget has the keyboard focus";
    QTest::keyClick(focus, key, modifiers);
}

void typeText(const QString& text) {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr) << "no widget has the keyboard focus";
    QTest::keyClicks(focus, text);
}

void replaceText(QLineEdit* edit, const QString& text) {
    ASSERT_NE(edit, nullptr);
    clickOn(edit);
    // Keys go to the focused widget, so without this check the text could land in another field.
    ASSERT_EQ(QApplication::focusWidget(), edit) << "the field did not take the focus";
    pressKey(Qt::Key_A, Qt::ControlModifier);
    if (text.isEmpty())
        pressKey(Qt::Key_Delete);
    else
        typeText(text);
}

bool wheelUntil(QWidget* widget, double notches, const std::function<bool()>& done) {
    QWidget* window = widget->window();
    const QPoint pos = widget->mapTo(window, widget->rect().center());
    // `done` is asked before each turn, so nothing is scrolled when it holds already. The position
    // stays fixed while the content moves beneath it.
    for (int i = 0; i < 200 && !done(); ++i) {
        turnWheel(*window, pos, notches);
        settle();
    }
    return done();
}

bool tabTo(QWidget& window, QWidget* widget) {
    for (int i = 0; i < 40 && QApplication::focusWidget() != widget; ++i) {
        QWidget* focus = QApplication::focusWidget();
        // The key goes to the focused widget if it is in this window, otherwise to the window
        // itself, which starts the focus moving there.
        QTest::keyClick(focus && focus->window() == &window ? focus : &window, Qt::Key_Tab);
    }
    return QApplication::focusWidget() == widget;
}

int focusRingGap(QWidget& window, QWidget* widget, QRect text) {
    // -1 also stands for a widget that Tab could not reach.
    if (!tabTo(window, widget)) return -1;
    settle();
    const QImage focused = widget->grab().toImage();
    QTest::keyClick(widget, Qt::Key_Tab);
    settle();
    const QImage unfocused = widget->grab().toImage();
    const qreal ratio = focused.devicePixelRatio();
    // Channel differences of up to 16 count as equal, so slight shading is not taken for the ring.
    auto differs = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) > 16 || std::abs(qGreen(a) - qGreen(b)) > 16 ||
               std::abs(qBlue(a) - qBlue(b)) > 16;
    };
    int gap = -1;
    for (int y = 0; y < focused.height(); ++y)
        for (int x = 0; x < focused.width(); ++x) {
            if (!differs(focused.pixel(x, y), unfocused.pixel(x, y))) continue;
            // Grabbed pixels are turned back into widget coordinates: at a ratio of 2, pixel 30 is
            // at 15.
            const QPoint at(qRound(x / ratio), qRound(y / ratio));
            // Zero within the text's span, else the distance outside it. With the text's left edge
            // at 10, a changed pixel at 7 gives 3; the larger of dx and dy counts.
            const int dx = std::max({text.left() - at.x(), at.x() - text.right(), 0});
            const int dy = std::max({text.top() - at.y(), at.y() - text.bottom(), 0});
            const int distance = std::max(dx, dy);
            if (gap < 0 || distance < gap) gap = distance;
        }
    return gap;
}

QRect textArea(QWidget* widget) {
    const QFontMetrics metrics = widget->fontMetrics();
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        const QRect inside = label->contentsRect();
        const int width = std::min(inside.width(), metrics.horizontalAdvance(label->text()));
        // Takes one line of text, placed at the left and centred vertically: 20 pixels of text in
        // 30 start 5 down.
        const int height = std::min(inside.height(), metrics.height());
        return QRect(inside.left(), inside.top() + (inside.height() - height) / 2, width, height);
    }
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        // Measured with the mnemonic's & left out, then centred on the button.
        QRect area(QPoint(0, 0), metrics.size(Qt::TextShowMnemonic, button->text()));
        area.moveCenter(button->rect().center());
        return area;
    }
    return widget->rect();
}

QDialog* waitForDialog(const QString& objectName) {
    QDialog* found = nullptr;
    // Asked repeatedly, since the dialog may not exist yet; `found` stays null if the wait gives
    // up.
    waitUntil([&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QDialog*>(widget);
            if (dialog && dialog->objectName() == objectName && dialog->isVisible()) {
                found = dialog;
                return true;
            }
        }
        return false;
    });
    return found;
}

}  // namespace ostrel::test
