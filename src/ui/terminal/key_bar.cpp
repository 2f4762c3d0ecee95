/*
 * Draws the strip of keys under the terminal and reports which one was clicked. The bar reads the
 * key ids and the row count from the settings, and builds one sideways scrolling row per group of
 * keys, each holding a strip of caps. A click on a cap leaves the bar as a signal with the key's
 * id. Armed Ctrl and Alt come back in through setLatches, and the bar remembers them so that caps
 * built later start out right.
 */
#include "ui/terminal/key_bar.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "app/app_settings.h"
#include "core/terminal/key_bar.h"
#include "ui/kit/style.h"
#include "ui/theme/app_theme.h"

namespace ostrel {

namespace {

constexpr int kMinKeyWidth = 40;
constexpr int kGap = 2;  // around each key
constexpr qreal kRadius = 6;

// A row of keys that scrolls sideways. It has no scroll bar (the row would lose height to
// it): the wheel, either way, moves it.
class KeyRow : public QScrollArea {
public:
    explicit KeyRow(QWidget* parent) : QScrollArea(parent) {
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The strip fills the row while its keys fit, and keeps its own minimum width once they
        // don't, which is what makes the row scroll.
        setWidgetResizable(true);
        setFixedHeight(KeyBar::kRowHeight);
        setFocusPolicy(Qt::NoFocus);
        setAutoFillBackground(false);
        viewport()->setAutoFillBackground(false);
    }

protected:
    void wheelEvent(QWheelEvent* event) override {
        const QPoint delta = event->angleDelta();
        const int along = std::abs(delta.x()) > std::abs(delta.y()) ? delta.x() : delta.y();
        QScrollBar* bar = horizontalScrollBar();
        // Everything fits, so the wheel event is passed on to the widget around the row.
        if (bar->maximum() == 0) {
            event->ignore();
            return;
        }
        // One wheel notch is 120 units and moves the row by one minimum key width: a delta of -120
        // adds 40 pixels and shows keys further right.
        bar->setValue(bar->value() - along * kMinKeyWidth / 120);
        event->accept();
    }
};

}  // namespace

QFont keyLabelFont(const QString& label, qreal pixels) {
    // Just a single character outside ASCII counts as a symbol: at 14 pixels it is drawn at 18.9,
    // while "Esc" stays at 14.
    const bool symbol = label.size() == 1 && label[0].unicode() > 0x7F;
    return monoFont(symbol ? pixels * 1.35 : pixels);
}

KeyCap::KeyCap(const QString& id, const QString& label, QWidget* parent)
    : QAbstractButton(parent), id_(id) {
    setText(label);
    setObjectName(QStringLiteral("key_") + id);
    setFont(keyLabelFont(label, 14));
    setFocusPolicy(Qt::NoFocus);  // the keys stay with the terminal
    setCursor(Qt::PointingHandCursor);
}

QSize KeyCap::sizeHint() const {
    const int width = fontMetrics().horizontalAdvance(text()) + 20;
    // The row's margins of kGap above and below take the rest of its height: 44 - 4 leaves 40.
    return {std::max(kMinKeyWidth, width), KeyBar::kRowHeight - 2 * kGap};
}

void KeyCap::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void KeyCap::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void KeyCap::paintEvent(QPaintEvent*) {
    const ColorScheme& scheme = currentColorScheme();
    const bool on = isChecked();
    QColor fill = on ? scheme.primary : scheme.surfaceContainerHighest;
    const QColor ink = on ? scheme.onPrimary : scheme.onSurface;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    const QRectF shape = QRectF(rect());
    p.drawRoundedRect(shape, kRadius, kRadius);
    if (isDown() || hovered_) {
        QColor wash = ink;
        // A press wins over hovering, so the cap darkens further while it is held down.
        wash.setAlphaF(isDown() ? 0.12F : 0.08F);
        p.setBrush(wash);
        p.drawRoundedRect(shape, kRadius, kRadius);
    }
    p.setPen(ink);
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter, text());
}

KeyBar::KeyBar(const AppSettings& settings, QWidget* parent) : QFrame(parent), settings_(settings) {
    setObjectName(QStringLiteral("keyBar"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    rebuild();
}

void KeyBar::rebuild() {
    const SettingsValues& values = settings_.values();
    // Unchanged settings keep the present caps and the scroll position. The first call gets past
    // this because rows_ is still 0.
    if (values.barKeys == shownIds_ && values.barRows == shownRows_ && rows_ > 0) return;
    shownIds_ = values.barKeys;
    shownRows_ = values.barRows;
    auto* layout = static_cast<QVBoxLayout*>(this->layout());
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* old = item->widget()) {
            // Deletion waits for the event loop, so the old row is hidden now to keep it from
            // showing beside the new ones.
            old->hide();
            old->deleteLater();  // a press of one of its keys may be what changed the settings
        }
        delete item;
    }
    // The old caps go away with their rows, so their pointers must not stay in the list.
    caps_.clear();
    const auto rows = barRowsFor(values.barKeys, values.barRows);
    rows_ = static_cast<int>(rows.size());
    for (const auto& keys : rows) {
        auto* row = new KeyRow(this);
        auto* strip = new QWidget(row);
        auto* stripLayout = new QHBoxLayout(strip);
        stripLayout->setContentsMargins(kGap, kGap, kGap, kGap);
        stripLayout->setSpacing(2 * kGap);
        for (const BarKey* key : keys) {
            auto* cap = new KeyCap(key->id, key->label, strip);
            if (key->press == BarKeyPress::ctrlLatch || key->press == BarKeyPress::altLatch) {
                // Checkable here means that the cap can show a latch. A click does not flip it,
                // since nextCheckState does nothing; the state arrives through setLatches.
                cap->setCheckable(true);
                cap->setChecked(key->press == BarKeyPress::ctrlLatch ? ctrl_ : alt_);
            }
            const QString id = key->id;
            connect(cap, &QAbstractButton::clicked, this, [this, id] { Q_EMIT pressed(id); });
            stripLayout->addWidget(cap);
            caps_ << cap;
        }
        // Takes up the spare width, so a short row keeps its keys at the left.
        stripLayout->addStretch(1);
        row->setWidget(strip);
        strip->setAutoFillBackground(false);  // setWidget turned it on; the bar paints the strip
        layout->addWidget(row);
    }
    setFixedHeight(rows_ * kRowHeight);
}

void KeyBar::setLatches(bool ctrl, bool alt) {
    ctrl_ = ctrl;
    alt_ = alt;
    for (KeyCap* each : caps_) {
        if (!each->isCheckable()) continue;
        const BarKey* key = findBarKey(each->id());
        // rebuild makes just the two latch keys checkable, so one that is not Ctrl is Alt.
        // setChecked does not emit clicked, so nothing is reported as a press.
        each->setChecked(key && key->press == BarKeyPress::ctrlLatch ? ctrl : alt);
    }
}

KeyCap* KeyBar::cap(const QString& id) const {
    for (KeyCap* each : caps_)
        if (each->id() == id) return each;
    return nullptr;
}

void KeyBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The rows and strips paint no background of their own, so this colour shows between the caps.
    p.fillRect(rect(), currentColorScheme().surfaceContainer);
}

}  // namespace ostrel
