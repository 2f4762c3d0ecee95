/*
 * Paints a terminal theme's colours into a small pixmap and shows it beside the theme's name in a
 * row widget. The bars and the box come from the terminal theme, while the box's border comes from
 * the application's current scheme. The widget therefore keeps the theme id and paints the swatch
 * again when the palette changes.
 */
#include "ui/theme/terminal_theme_label.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "core/terminal/terminal_themes.h"
#include "l10n/app_localizations.h"
#include "ui/theme/app_theme.h"

namespace ostrel {

namespace {
constexpr int kBarWidth = 6;
constexpr int kBarHeight = 10;
constexpr int kGap = 2;
constexpr int kPadding = 4;
// Has to match the number of colours listed in terminalThemeSwatch: a larger value would leave the
// extra bars with a zero colour, a smaller one wouldn't compile.
constexpr int kBars = 6;
}  // namespace

QSize terminalThemeSwatchSize() {
    // In logical pixels: 2 * 4 + 6 * 6 + 5 * 2 = 54 wide and 2 * 4 + 10 = 18 high.
    return QSize(2 * kPadding + kBars * kBarWidth + (kBars - 1) * kGap, 2 * kPadding + kBarHeight);
}

QPixmap terminalThemeSwatch(const QString& id, qreal devicePixelRatio) {
    const TerminalTheme* found = findTerminalTheme(id);
    const TerminalTheme& theme = found ? *found : defaultTerminalTheme();
    const QSize size = terminalThemeSwatchSize();
    // The pixmap is allocated in device pixels, 108 by 36 at a ratio of 2. Setting the ratio on it
    // lets all the drawing below stay in logical pixels.
    QPixmap pixmap(size * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    // A new pixmap has undefined content, and the area outside the rounded corners is never
    // painted.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(currentColorScheme().outlineVariant, 1));
    painter.setBrush(QColor::fromRgba(theme.background));
    // The half-pixel inset puts the 1px border on pixel centres, so at a ratio of 1 its straight
    // edges stay sharp and inside the pixmap.
    painter.drawRoundedRect(QRectF(0.5, 0.5, size.width() - 1, size.height() - 1), 3, 3);
    const Argb bars[kBars] = {theme.foreground, theme.ansi[1], theme.ansi[2],
                              theme.ansi[3],    theme.ansi[4], theme.ansi[5]};
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < kBars; ++i) {
        painter.setBrush(QColor::fromRgba(bars[i]));
        // Bars start every 8 pixels from x = 4. The last begins at 4 + 5 * 8 = 44 and ends at 50,
        // leaving the same padding of 4 on the right.
        painter.drawRect(QRectF(kPadding + i * (kBarWidth + kGap), kPadding, kBarWidth, kBarHeight));
    }
    return pixmap;
}

TerminalThemeLabel::TerminalThemeLabel(const QString& id, QWidget* parent)
    : QWidget(parent), id_(id) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    swatch_ = new QLabel(this);
    auto* name = new QLabel(this);
    // Keeps QLabel from guessing the format and reading markup in a name as rich text.
    name->setTextFormat(Qt::PlainText);
    name->setText(terminalThemeName(texts(), id));
    layout->addWidget(swatch_);
    layout->addWidget(name, 1);
    render();
}

void TerminalThemeLabel::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Only the border depends on the application's scheme, which applyAppTheme has already updated
    // when this event arrives.
    if (event->type() == QEvent::PaletteChange) render();
}

void TerminalThemeLabel::render() {
    swatch_->setPixmap(terminalThemeSwatch(id_, devicePixelRatioF()));
}

}  // namespace ostrel
