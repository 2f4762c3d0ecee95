/*
 * Sets up application state for screen tests, drives widgets with Qt key and wheel events, and
 * reads back what they show. Changes to settings are waited for before a helper returns, so a test
 * continues from a known state. Lookups skip hidden widgets. The two polling waits run the event
 * loop on the calling thread, which lets dialogs and tasks make progress while the test waits.
 */
#include "screens/screens_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <algorithm>
#include <cstdlib>
#include <QTest>
#include <QTextEdit>
#include <QWheelEvent>

#include "l10n/app_localizations.h"

namespace ostrel::test {

// secrets.json is written first, so that the data directory already holds an empty JSON object
// when the load starts.
std::unique_ptr<AppState> loadState(const TempDir& dir) {
    writeFile(dir.file(QStringLiteral("secrets.json")), "{}");
    AppStateOptions options;
    options.dataDir = dir.path();
    auto state = waitFor(AppState::load(options));
    // English is fixed because tests find buttons and labels by their English texts, such as
    // "Save".
    waitFor(state->settings().update([](SettingsValues& v) {
        v.language = QStringLiteral("en");
        v.themeMode = ThemeMode::light;
        v.diagAsked = true;  // the consent question is tested on its own
    }));
    return state;
}

HostPtr makeHost(const QString& name, const QString& user, const QString& address,
                 SessionMode mode, int port) {
    auto host = std::make_shared<Host>(QStringList{address}, name, user);
    host->mode = mode;
    host->port = port;
    host->auth = AuthMethod::password;
    return host;
}

void setThemeMode(AppState& state, ThemeMode mode) {
    waitFor(state.settings().update([mode](SettingsValues& v) { v.themeMode = mode; }));
    settle();
}

// The state is left in light mode whatever it was before, so a test that wants dark afterwards has
// to set it again.
void screenshots(AppState& state, QWidget& widget, const QString& name,
                 const std::function<void()>& prepare) {
    const QString dir = QStringLiteral(OSTREL_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
        setThemeMode(state, mode);
        // Runs after the theme switch, and the second settle() takes in whatever it changed before
        // the picture is taken.
        if (prepare) prepare();
        settle();
        const QString file = dir + u'/' + name +
                             (mode == ThemeMode::light ? QStringLiteral("-light.png")
                                                       : QStringLiteral("-dark.png"));
        EXPECT_TRUE(widget.grab().save(file)) << file.toStdString();
    }
    setThemeMode(state, ThemeMode::light);
}

// Labels come first and text edits after them, so the order is not the order on screen.
// isVisibleTo() asks about visibility relative to `root`, so a `root` that is not shown itself
// still gives its texts.
QStringList visibleTexts(QWidget& root) {
    QStringList texts;
    for (QLabel* label : root.findChildren<QLabel*>())
        if (label->isVisibleTo(&root) && !label->text().isEmpty()) texts << label->text();
    for (QTextEdit* text : root.findChildren<QTextEdit*>())
        if (text->isVisibleTo(&root)) texts << text->toPlainText();
    return texts;
}

// The text must match exactly, including any mnemonic ampersand: "&Save" is not found by "Save".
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
        // One notch is 120 units of angle, so -0.5 notches become -60. The event is built anew for
        // each widget because `local` is in that widget's coordinates.
        QWheelEvent wheel(local, global, QPoint(), QPoint(0, qRound(notches * 120)), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        const bool handled = QApplication::sendEvent(w, &wheel);
        if (handled && wheel.isAccepted()) return true;
        // A dialog's parent widget is the window that owns it, and the wheel must not climb from
        // one window into another.
        if (w->isWindow()) break;
        local = w->mapToParent(local);
    }
    return false;
}

// A widget that already has the focus gets no key press. Otherwise the key goes to the focused
// widget of this window, or to the window itself when the focus is elsewhere.
bool tabTo(QWidget& window, QWidget* widget) {
    for (int i = 0; i < 40 && QApplication::focusWidget() != widget; ++i) {
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus && focus->window() == &window ? focus : &window, Qt::Key_Tab);
    }
    return QApplication::focusWidget() == widget;
}

// Something else in the window must be able to take the focus; otherwise both pictures are alike
// and the result is -1. It is also -1 when Tab never reaches `widget`. The focus stays on the next
// widget afterwards.
int focusRingGap(QWidget& window, QWidget* widget, QRect text) {
    if (!tabTo(window, widget)) return -1;
    settle();
    const QImage focused = widget->grab().toImage();
    QTest::keyClick(widget, Qt::Key_Tab);
    settle();
    const QImage unfocused = widget->grab().toImage();
    const qreal ratio = focused.devicePixelRatio();
    // Channel differences of up to 16 out of 255 are ignored, so faint changes do not count as the
    // ring.
    auto differs = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) > 16 || std::abs(qGreen(a) - qGreen(b)) > 16 ||
               std::abs(qBlue(a) - qBlue(b)) > 16;
    };
    int gap = -1;
    for (int y = 0; y < focused.height(); ++y)
        for (int x = 0; x < focused.width(); ++x) {
            if (!differs(focused.pixel(x, y), unfocused.pixel(x, y))) continue;
            // Pictures are in device pixels and `text` is not: at a ratio of 2, pixel 30 becomes
            // 15.
            const QPoint at(qRound(x / ratio), qRound(y / ratio));
            // The distance is zero on an axis where the pixel lies within the text. With text from
            // x 10 to 49, a changed pixel at x 6 beside it has dx 4 and dy 0, so its distance is
            // 4.
            const int dx = std::max({text.left() - at.x(), at.x() - text.right(), 0});
            const int dy = std::max({text.top() - at.y(), at.y() - text.bottom(), 0});
            const int distance = std::max(dx, dy);
            if (gap < 0 || distance < gap) gap = distance;
        }
    return gap;
}

// Labels are taken as one line, left-aligned and vertically centred; button texts as centred.
// Other widgets give their whole rectangle.
QRect textArea(QWidget* widget) {
    const QFontMetrics metrics = widget->fontMetrics();
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        const QRect inside = label->contentsRect();
        const int width = std::min(inside.width(), metrics.horizontalAdvance(label->text()));
        const int height = std::min(inside.height(), metrics.height());
        return QRect(inside.left(), inside.top() + (inside.height() - height) / 2, width, height);
    }
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        QRect area(QPoint(0, 0), metrics.size(Qt::TextShowMnemonic, button->text()));
        area.moveCenter(button->rect().center());
        return area;
    }
    return widget->rect();
}

// The condition is tested first, so one that already holds returns without running any events.
bool waitUntil(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 5000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents();
    }
    return true;
}

// The top-level widgets are listed anew at each poll, since the dialog may be created during the
// wait. Hidden ones are passed over, so an earlier, closed dialog of the same name is not
// returned.
QDialog* waitForDialog(const QString& objectName) {
    QDialog* found = nullptr;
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
