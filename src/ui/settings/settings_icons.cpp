/*
 * Paints the settings icons as strokes and provides the widgets that show them.
 * settingsIconPixmap() hands strokeIcon() a callback that picks the matching draw function; these
 * draw with the pen they are given around the centre (12, 12) and know nothing of size or colour.
 * SettingsIconLabel and SettingsButton turn the result into a pixmap or icon in a theme tone. A
 * finished pixmap cannot follow the theme, so both paint it again in changeEvent() when the
 * palette changes.
 */
#include "ui/settings/settings_icons.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <numbers>

#include "l10n/app_localizations.h"

namespace ostrel {

namespace {

// A narrow ellipse inside the circle makes the meridians, three lines the equator and two
// parallels. The parallels run from 4 to 20 because at y 7 and 17 the circle reaches only about
// 8.1 to either side of the centre.
void drawGlobe(QPainter& p) {
    p.drawEllipse(QPointF(12, 12), 9.5, 9.5);
    p.drawEllipse(QPointF(12, 12), 4, 9.5);
    p.drawLine(QPointF(2.5, 12), QPointF(21.5, 12));
    p.drawLine(QPointF(4, 7), QPointF(20, 7));
    p.drawLine(QPointF(4, 17), QPointF(20, 17));
}

void drawBrightness(QPainter& p) {
    p.drawEllipse(QPointF(12, 12), 5, 5);
    QPainterPath half;
    half.moveTo(12, 7);
    // Starts at the top of the disc and sweeps 180 degrees counter-clockwise to the bottom, so the
    // left half is the filled one.
    half.arcTo(QRectF(7, 7, 10, 10), 90, 180);
    half.closeSubpath();
    p.save();
    p.setBrush(p.pen().color());
    p.drawPath(half);
    p.restore();
    for (int i = 0; i < 8; ++i) {
        // Rays every 45 degrees, from radius 7.5 to 9.5. For i = 1 the line runs from about (17.3,
        // 17.3) to (18.7, 18.7).
        const double a = i * std::numbers::pi / 4;
        p.drawLine(QPointF(12 + 7.5 * std::cos(a), 12 + 7.5 * std::sin(a)),
                   QPointF(12 + 9.5 * std::cos(a), 12 + 9.5 * std::sin(a)));
    }
}

void drawPalette(QPainter& p) {
    QPainterPath shape;
    shape.moveTo(12, 2.5);
    shape.cubicTo(6.5, 2.5, 2.5, 6.8, 2.5, 12);
    shape.cubicTo(2.5, 17.3, 6.7, 21.5, 12, 21.5);
    shape.cubicTo(13.6, 21.5, 14.2, 20.3, 13.6, 19);
    shape.cubicTo(12.9, 17.5, 13.8, 16, 15.5, 16);
    shape.lineTo(17.5, 16);
    shape.cubicTo(19.8, 16, 21.5, 14.2, 21.5, 11.8);
    shape.cubicTo(21.5, 6.5, 17.3, 2.5, 12, 2.5);
    p.drawPath(shape);
    p.save();
    // The dots are filled with the pen's colour; save and restore keep the brush from reaching
    // later shapes.
    p.setBrush(p.pen().color());
    for (const QPointF& dot : {QPointF(7.5, 11), QPointF(10, 7), QPointF(14.5, 7), QPointF(17, 10.5)})
        p.drawEllipse(dot, 0.9, 0.9);
    p.restore();
}

void drawTextSize(QPainter& p) {
    p.drawLine(QPointF(3, 5), QPointF(13, 5));
    p.drawLine(QPointF(8, 5), QPointF(8, 19));
    p.drawLine(QPointF(14, 11), QPointF(21, 11));
    p.drawLine(QPointF(17.5, 11), QPointF(17.5, 19));
}

void drawDrop(QPainter& p) {
    QPainterPath drop;
    drop.moveTo(12, 2.5);
    // The first control point equals the start, and the last curve mirrors this, so the two sides
    // meet in a sharp tip.
    drop.cubicTo(12, 2.5, 5, 10, 5, 14.5);
    drop.cubicTo(5, 18.4, 8.1, 21.5, 12, 21.5);
    drop.cubicTo(15.9, 21.5, 19, 18.4, 19, 14.5);
    drop.cubicTo(19, 10, 12, 2.5, 12, 2.5);
    p.drawPath(drop);
    QPainterPath shine;
    shine.moveTo(8.5, 14.5);
    shine.cubicTo(8.5, 16.4, 10, 18, 12, 18);
    p.drawPath(shine);
}

void drawTextFields(QPainter& p) {
    p.drawLine(QPointF(12, 4), QPointF(12, 16));
    p.drawLine(QPointF(9.5, 4), QPointF(14.5, 4));
    p.drawLine(QPointF(9.5, 16), QPointF(14.5, 16));
    p.drawLine(QPointF(3, 20), QPointF(21, 20));
}

void drawBulb(QPainter& p) {
    QPainterPath bulb;
    bulb.moveTo(9, 17);
    bulb.lineTo(9, 15);
    bulb.cubicTo(6.5, 13.6, 5, 11.3, 5, 9);
    bulb.cubicTo(5, 5.1, 8.1, 2.5, 12, 2.5);
    bulb.cubicTo(15.9, 2.5, 19, 5.1, 19, 9);
    bulb.cubicTo(19, 11.3, 17.5, 13.6, 15, 15);
    bulb.lineTo(15, 17);
    bulb.closeSubpath();
    p.drawPath(bulb);
    p.drawLine(QPointF(9.5, 20.5), QPointF(14.5, 20.5));
}

void drawSwipe(QPainter& p) {
    p.drawLine(QPointF(12, 3), QPointF(12, 21));
    QPainterPath up;
    up.moveTo(8, 7);
    up.lineTo(12, 3);
    up.lineTo(16, 7);
    p.drawPath(up);
    QPainterPath down;
    down.moveTo(8, 17);
    down.lineTo(12, 21);
    down.lineTo(16, 17);
    p.drawPath(down);
}

void drawCommand(QPainter& p) {
    p.drawRect(QRectF(9, 9, 6, 6));
    for (const QPointF& c : {QPointF(6.5, 6.5), QPointF(17.5, 6.5), QPointF(6.5, 17.5),
                             QPointF(17.5, 17.5)})
        p.drawEllipse(c, 2.5, 2.5);
    // Each pair of lines joins a loop to its corner of the square: the circle at (6.5, 6.5)
    // reaches to x 9 and y 9, and from those two points the lines run to (9, 9).
    p.drawLine(QPointF(9, 6.5), QPointF(9, 9));
    p.drawLine(QPointF(6.5, 9), QPointF(9, 9));
    p.drawLine(QPointF(15, 6.5), QPointF(15, 9));
    p.drawLine(QPointF(17.5, 9), QPointF(15, 9));
    p.drawLine(QPointF(9, 17.5), QPointF(9, 15));
    p.drawLine(QPointF(6.5, 15), QPointF(9, 15));
    p.drawLine(QPointF(15, 17.5), QPointF(15, 15));
    p.drawLine(QPointF(17.5, 15), QPointF(15, 15));
}

void drawSpaceBar(QPainter& p) {
    QPainterPath bar;
    bar.moveTo(3.5, 10);
    bar.lineTo(3.5, 15);
    bar.lineTo(20.5, 15);
    bar.lineTo(20.5, 10);
    p.drawPath(bar);
}

void drawBell(QPainter& p) {
    QPainterPath bell;
    bell.moveTo(4.5, 17.5);
    bell.lineTo(19.5, 17.5);
    bell.cubicTo(18, 16, 17.5, 14.5, 17.5, 12.5);
    bell.lineTo(17.5, 10);
    bell.cubicTo(17.5, 6.7, 15, 4, 12, 4);
    bell.cubicTo(9, 4, 6.5, 6.7, 6.5, 10);
    bell.lineTo(6.5, 12.5);
    bell.cubicTo(6.5, 14.5, 6, 16, 4.5, 17.5);
    p.drawPath(bell);
    QPainterPath clapper;
    clapper.moveTo(10, 20);
    clapper.cubicTo(10.5, 21.3, 13.5, 21.3, 14, 20);
    p.drawPath(clapper);
}

void drawPin(QPainter& p) {
    p.drawRoundedRect(QRectF(2.5, 6.5, 19, 11), 2.5, 2.5);
    p.save();
    p.setBrush(p.pen().color());
    for (double x : {7.0, 12.0, 17.0}) p.drawEllipse(QPointF(x, 12), 1.2, 1.2);
    p.restore();
}

void drawPulse(QPainter& p) {
    QPainterPath line;
    line.moveTo(2.5, 12);
    line.lineTo(7, 12);
    line.lineTo(9.5, 6);
    line.lineTo(14, 19);
    line.lineTo(16.5, 12);
    line.lineTo(21.5, 12);
    p.drawPath(line);
}

void drawChevron(QPainter& p) {
    QPainterPath chevron;
    chevron.moveTo(9.5, 6);
    chevron.lineTo(15.5, 12);
    chevron.lineTo(9.5, 18);
    p.drawPath(chevron);
}

void drawGear(QPainter& p) {
    // Eight teeth round a ring, and the hole in the middle.
    QPainterPath outline;
    constexpr int kTeeth = 8;
    for (int i = 0; i < kTeeth * 4; ++i) {
        // 32 points, 11.25 degrees apart: point 0 lies at -16.875 degrees, point 1 at -5.625,
        // point 2 at 5.625.
        const double a = (i - 1.5) * 2 * std::numbers::pi / (kTeeth * 4);
        // Of four points in a row the first two are on the tooth at 9.5 and the next two in the
        // gap at 7, which makes eight teeth.
        const double r = (i % 4 == 0 || i % 4 == 1) ? 9.5 : 7;
        const QPointF point(12 + r * std::cos(a), 12 + r * std::sin(a));
        if (i == 0) outline.moveTo(point);
        else outline.lineTo(point);
    }
    outline.closeSubpath();
    p.drawPath(outline);
    p.drawEllipse(QPointF(12, 12), 3, 3);
}

}  // namespace

QPixmap settingsIconPixmap(SettingsIcon icon, int size, const QColor& color,
                           qreal devicePixelRatio) {
    return strokeIcon(size, color, devicePixelRatio, [icon](QPainter& p) {
        switch (icon) {
            case SettingsIcon::language: drawGlobe(p); break;
            case SettingsIcon::brightness: drawBrightness(p); break;
            case SettingsIcon::palette: drawPalette(p); break;
            case SettingsIcon::textSize: drawTextSize(p); break;
            case SettingsIcon::colorLens: drawDrop(p); break;
            case SettingsIcon::textFields: drawTextFields(p); break;
            case SettingsIcon::light: drawBulb(p); break;
            case SettingsIcon::swipe: drawSwipe(p); break;
            case SettingsIcon::command: drawCommand(p); break;
            case SettingsIcon::spaceBar: drawSpaceBar(p); break;
            case SettingsIcon::bell: drawBell(p); break;
            case SettingsIcon::pin: drawPin(p); break;
            case SettingsIcon::diagnostics: drawPulse(p); break;
            case SettingsIcon::chevron: drawChevron(p); break;
            case SettingsIcon::gear: drawGear(p); break;
            // Nothing is drawn for this value, as SettingsIconLabel::render() uses iconPixmap()
            // for it instead. With no default branch, a compiler that checks enum switches can
            // report a value left out.
            case SettingsIcon::kit: break;
        }
    });
}

SettingsIconLabel::SettingsIconLabel(SettingsIcon icon, QWidget* parent, int size, Tone tone)
    : QLabel(parent), icon_(icon), size_(size), tone_(tone) {
    setFixedSize(size, size);
    render();
}

// SettingsIcon::kit marks that kind_ is the one that counts; after the other constructor kind_
// keeps its default.
SettingsIconLabel::SettingsIconLabel(IconKind kind, QWidget* parent, int size, Tone tone)
    : QLabel(parent), icon_(SettingsIcon::kit), kind_(kind), size_(size), tone_(tone) {
    setFixedSize(size, size);
    render();
}

void SettingsIconLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // The tone is looked up again in render(), so the new scheme's colour is used.
    if (event->type() == QEvent::PaletteChange) render();
}

void SettingsIconLabel::render() {
    const QColor color = toneColor(tone_);
    // Drawn at the widget's own pixel ratio so that it stays sharp on dense screens.
    setPixmap(icon_ == SettingsIcon::kit
                  ? iconPixmap(kind_, size_, color, devicePixelRatioF())
                  : settingsIconPixmap(icon_, size_, color, devicePixelRatioF()));
}

SettingsButton::SettingsButton(QWidget* parent)
    : IconButton(IconKind::more, texts().settingsTitle(), parent) {
    setObjectName(QStringLiteral("settingsButton"));
    // Puts the gear in place of the icon the base class was given above.
    render();
}

void SettingsButton::changeEvent(QEvent* event) {
    IconButton::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) render();
}

void SettingsButton::render() {
    const QColor color = toneColor(Tone::onSurfaceVariant);
    // The callback gets the size and pixel ratio of the pixmap wanted; the colour is captured, so
    // all sizes share one tone.
    setIcon(iconAtUsualSizes([color](int size, qreal dpr) {
        return settingsIconPixmap(SettingsIcon::gear, size, color, dpr);
    }));
}

}  // namespace ostrel
