/*
 * Drives a terminal view from a test and collects what comes out of it. Mouse and key events are
 * sent straight to the widget, so the view has handled them when the call returns, while fed bytes
 * are parsed later and need the wait in feedAndParse. Pointer positions come from the view's own
 * cell rectangles, so tests name columns and rows and don't depend on the font. A test that counts
 * on a certain grid calls layOut before it feeds or points at anything.
 */
#pragma once

// Helpers for tests of the terminal view: what it sends, parsing what was fed, mouse
// gestures on cells, and screenshots.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QTest>
#include <vector>

#include "support/test_support.h"
#include "ui/terminal/terminal_view.h"

namespace ostrel::test {

// Everything the view sent, in order (while this lives).
struct Sent {
    explicit Sent(TerminalView& view) {
        QObject::connect(&view, &TerminalView::input, &context,
                         [this](const QByteArray& bytes, TerminalInputOrigin origin) {
                             items.push_back({bytes, origin});
                         });
    }
    // Joins the pieces, so a test doesn't depend on how the view splits its bytes over signals.
    QByteArray all() const {
        QByteArray bytes;
        for (const auto& [b, origin] : items) bytes += b;
        return bytes;
    }
    std::vector<std::pair<QByteArray, TerminalInputOrigin>> items;
    // Receiver of the connection, which ends when this is destroyed. As the last member it goes
    // first, before the items that the lambda writes to.
    QObject context;
};

// Runs the event loop until everything fed has been parsed and painted.
inline void parsed(TerminalView& view) {
    waitFor(waitUntilTask([&view] { return view.pendingOutput() == 0; }));
    settle();
}

inline void feedAndParse(TerminalView& view, const QByteArray& bytes, bool replay = false) {
    view.feed(bytes, replay);
    parsed(view);
}

// A view of exactly `cols` × `rows` cells, shown (offscreen).
inline void layOut(TerminalView& view, int cols, int rows) {
    // The first cell's offset is the margin, counted twice for both sides. With a margin of 4 and
    // cells 8 wide, 80 columns need 8 + 640 = 648 pixels.
    const QRect cell = view.cellRect(0, 0);
    view.resize(cell.x() * 2 + cell.width() * cols, cell.y() * 2 + cell.height() * rows);
    view.show();
    settle();
}

// Aims at a quarter or three quarters of the width, since the half that is hit decides on which
// side of the cell a selection edge falls. In a cell 8 wide that is pixel 2 or 6.
inline QPoint cellPoint(const TerminalView& view, int col, int row, bool rightHalf = false) {
    const QRect r = view.cellRect(col, row);
    return {r.x() + (rightHalf ? r.width() * 3 / 4 : r.width() / 4), r.center().y()};
}

// As in Qt, `button` is the one that caused the event and `buttons` are those still held after it:
// a release passes none held, a move passes no cause.
inline void mouse(TerminalView& view, QEvent::Type type, QPoint pos, Qt::MouseButton button,
                  Qt::MouseButtons buttons, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QMouseEvent event(type, pos, view.mapToGlobal(pos), button, buttons, mods);
    QApplication::sendEvent(&view, &event);
}

inline void drag(TerminalView& view, QPoint from, QPoint to,
                 Qt::KeyboardModifiers mods = Qt::NoModifier) {
    mouse(view, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton, mods);
    mouse(view, QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton, mods);
    mouse(view, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton, mods);
    mouse(view, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton, mods);
}

// Qt delivers the second press as a double-click event in place of a plain press, and this keeps
// that order.
inline void doubleClick(TerminalView& view, QPoint pos) {
    mouse(view, QEvent::MouseButtonPress, pos, Qt::LeftButton, Qt::LeftButton);
    mouse(view, QEvent::MouseButtonRelease, pos, Qt::LeftButton, Qt::NoButton);
    mouse(view, QEvent::MouseButtonDblClick, pos, Qt::LeftButton, Qt::LeftButton);
    mouse(view, QEvent::MouseButtonRelease, pos, Qt::LeftButton, Qt::NoButton);
}

// The third press is a plain one at the same point, right after a double-click; the view has to
// recognise it from that.
inline void tripleClick(TerminalView& view, QPoint pos) {
    doubleClick(view, pos);
    mouse(view, QEvent::MouseButtonPress, pos, Qt::LeftButton, Qt::LeftButton);
    mouse(view, QEvent::MouseButtonRelease, pos, Qt::LeftButton, Qt::NoButton);
}

inline void key(TerminalView& view, int key, Qt::KeyboardModifiers mods = Qt::NoModifier,
                const QString& text = {}) {
    QKeyEvent event(QEvent::KeyPress, key, mods, text);
    QApplication::sendEvent(&view, &event);
}

// Screenshots go to the build tree, to be looked at.
inline QImage screenshot(QWidget& widget, const QString& name) {
    const QString dir = QStringLiteral(OSTREL_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    settle();
    const QImage image = widget.grab().toImage();
    // A failed save fails the test but doesn't stop it, and the image is returned either way.
    EXPECT_TRUE(image.save(dir + u'/' + name + QStringLiteral(".png")));
    return image;
}

// A view that counts its paints.
class CountingView : public TerminalView {
public:
    explicit CountingView(Clock& clock = Clock::system()) : TerminalView(nullptr, clock) {}
    int paints = 0;
    // The union of the regions of all paints so far. Nothing here resets it or the count, so a
    // test clears both before the step it measures.
    QRegion painted;

protected:
    void paintEvent(QPaintEvent* event) override {
        TerminalView::paintEvent(event);
        ++paints;
        painted += event->region();
    }
};

}  // namespace ostrel::test
