#include "ui/kit/wheel_guard.h"

#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QPointer>
#include <QScrollBar>
#include <QWheelEvent>

namespace ostrel {

namespace {

// A control whose value the wheel would change. Scroll bars are sliders too, but turning
// the wheel over one is meant to scroll.
bool changesValueOnWheel(const QObject* object) {
    if (qobject_cast<const QScrollBar*>(object)) return false;
    return qobject_cast<const QComboBox*>(object) || qobject_cast<const QAbstractSpinBox*>(object) ||
           qobject_cast<const QAbstractSlider*>(object);
}

// The control that `widget` is, or is a part of (the line edit inside a spin box), within
// the same window.
QWidget* guardedControl(QWidget* widget) {
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        if (changesValueOnWheel(w)) return w;
        if (w->isWindow()) break;
    }
    return nullptr;
}

// The nearest scroll area whose page holds `widget`.
QAbstractScrollArea* scrollingPage(QWidget* widget) {
    for (QWidget* w = widget->parentWidget(); w && !w->isWindow(); w = w->parentWidget()) {
        auto* area = qobject_cast<QAbstractScrollArea*>(w->parentWidget());
        if (area && w == area->viewport()) return area;
    }
    return nullptr;
}

bool hasFocusWithin(const QWidget* control) {
    const QWidget* focus = QApplication::focusWidget();
    return focus && (focus == control || control->isAncestorOf(focus));
}

class WheelGuard : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Polish) {
            // Qt gives these controls the focus on a wheel turn; that would let the second
            // turn change them after all.
            if (auto* widget = qobject_cast<QWidget*>(watched);
                widget && changesValueOnWheel(widget) && widget->focusPolicy() == Qt::WheelFocus)
                widget->setFocusPolicy(Qt::StrongFocus);
            return false;
        }
        if (event->type() != QEvent::Wheel || !watched->isWidgetType()) return false;
        QWidget* control = guardedControl(static_cast<QWidget*>(watched));
        if (!control || hasFocusWithin(control)) return false;
        QAbstractScrollArea* area = scrollingPage(control);
        if (!area) return false;
        // The page scrolls instead, as if the wheel had been turned over its background.
        auto* wheel = static_cast<QWheelEvent*>(event);
        QWidget* viewport = area->viewport();
        const QPointF at = static_cast<QWidget*>(watched)->mapTo(viewport, wheel->position());
        QWheelEvent forwarded(at, wheel->globalPosition(), wheel->pixelDelta(), wheel->angleDelta(),
                              wheel->buttons(), wheel->modifiers(), wheel->phase(),
                              wheel->inverted(), Qt::MouseEventNotSynthesized,
                              wheel->pointingDevice());
        QCoreApplication::sendEvent(viewport, &forwarded);
        return true;
    }
};

}  // namespace

void installWheelGuard() {
    static QPointer<WheelGuard> installed;
    if (installed || !qApp) return;
    installed = new WheelGuard(qApp);
    qApp->installEventFilter(installed);
}

}  // namespace ostrel
