/*
 * Builds push buttons and icon buttons that the style sheet tells apart by their kind, and draws
 * the keyboard focus ring over them. The four factory functions differ just in the kind they pass
 * to styledButton. Button reads the kind back when painting, to fit the ring to its outline, while
 * IconButton keeps its icon kind and tone so that it can draw the icon again.
 */
#include "ui/kit/buttons.h"

#include <QEvent>
#include <QPainter>

#include "ui/kit/labels.h"
#include "ui/theme/app_theme.h"

namespace ostrel {

namespace {

QPushButton* styledButton(const QString& text, QWidget* parent, const char* kind) {
    auto* button = new Button(text, parent);
    setStyleKind(button, kind);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

}  // namespace

QPushButton* filledButton(const QString& text, QWidget* parent) {
    return styledButton(text, parent, "filled");
}

QPushButton* tonalButton(const QString& text, QWidget* parent) {
    return styledButton(text, parent, "tonal");
}

QPushButton* outlinedButton(const QString& text, QWidget* parent) {
    return styledButton(text, parent, "outlined");
}

QPushButton* textButton(const QString& text, QWidget* parent) {
    return styledButton(text, parent, "text");
}

Button::Button(const QString& text, QWidget* parent) : QPushButton(text, parent) {}

void Button::paintEvent(QPaintEvent* event) {
    // The button is painted first, so that the ring lies on top of it.
    QPushButton::paintEvent(event);
    if (!showsFocusRing(this)) return;
    const ColorScheme& s = currentColorScheme();
    const QString kind = property("kind").toString();
    QPainter painter(this);
    const QRectF edge = rect();
    if (kind == QLatin1String("filled")) {
        // Inside the filled shape, in the colour of its text.
        const QRectF ring = edge.adjusted(3, 3, -3, -3);
        // Three pixels in on each side: a button 40 high gets a ring 34 high with radius 17, one
        // 30 high a ring 24 high with radius 12.
        paintFocusRing(painter, ring, std::min<qreal>(17, ring.height() / 2), s.onPrimary);
    } else if (kind == QLatin1String("segment")) {
        // Within this segment only, as a pill of its own.
        const QRectF ring = edge.adjusted(3, 3, -3, -3);
        paintFocusRing(painter, ring, ring.height() / 2);
    } else if (kind == QLatin1String("fab")) {
        paintFocusRing(painter, edge, 16, s.onPrimaryContainer);
    } else {
        // The radius is half the height, at most 20, so the ring is a pill up to a height of 40
        // and a rounded rectangle above that.
        paintFocusRing(painter, edge, std::min<qreal>(20, edge.height() / 2));
    }
}

IconButton::IconButton(IconKind kind, const QString& toolTip, QWidget* parent, Tone tone)
    : QToolButton(parent), kind_(kind), tone_(tone) {
    setStyleKind(this, "icon");
    setPlainToolTip(this, toolTip);
    // The button has no text, so the tooltip also serves as its name for screen readers.
    setAccessibleName(toolTip);
    setIconSize(QSize(24, 24));
    setFixedSize(40, 40);
    setCursor(Qt::PointingHandCursor);
    render();
}

void IconButton::setIconKind(IconKind kind) {
    kind_ = kind;
    render();
}

void IconButton::changeEvent(QEvent* event) {
    QToolButton::changeEvent(event);
    // The icon is made with a fixed colour, so a change of theme needs a new one.
    if (event->type() == QEvent::PaletteChange) render();
}

void IconButton::paintEvent(QPaintEvent* event) {
    QToolButton::paintEvent(event);
    if (!showsFocusRing(this)) return;
    QPainter painter(this);
    // At the fixed size of 40 by 40 the radius is 20, which makes the ring a circle.
    paintFocusRing(painter, rect(), std::min(width(), height()) / 2.0);
}

// Looks the colour of the tone up on each call, so it has to run again after a change of kind or
// palette.
void IconButton::render() {
    setIcon(appIcon(kind_, toneColor(tone_)));
}

}  // namespace ostrel
