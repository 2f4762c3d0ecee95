/*
 * Draws a row of round colour buttons, one for each accent colour, and keeps one of them checked.
 * A click marks the swatch and then emits chosen() with its index; setSelected() changes the mark
 * alone, so a caller can show a stored value without a signal coming back.
 */
#include "ui/settings/accent_swatches.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "app/app_settings.h"
#include "ui/kit/icons.h"
#include "ui/kit/style.h"

namespace ostrel {

namespace {

constexpr int kGap = 10;
constexpr int kCheckSize = 18;

}  // namespace

AccentSwatch::AccentSwatch(int index, QWidget* parent) : QAbstractButton(parent), index_(index) {
    setObjectName(QStringLiteral("accent%1").arg(index));
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setFixedSize(sizeHint());
}

QSize AccentSwatch::sizeHint() const {
    return {2 * kRadius, 2 * kRadius};
}

void AccentSwatch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // The index is used unchecked, so a swatch must be created with a valid position in
    // kAccentColors, as the loop in AccentSwatches does.
    p.setBrush(QColor::fromRgba(kAccentColors[static_cast<std::size_t>(index_)]));
    p.drawEllipse(rect());
    if (isChecked()) {
        // The check mark: the kit's strokes, in white.
        const QPixmap check = strokeIcon(kCheckSize, Qt::white, devicePixelRatioF(), [](QPainter& q) {
            QPainterPath mark;
            mark.moveTo(5, 12.5);
            mark.lineTo(10, 17.5);
            mark.lineTo(19.5, 7);
            q.setPen(QPen(Qt::white, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            q.drawPath(mark);
        });
        // Centres the mark: (32 - 18) / 2 puts it 7 from the left and the top.
        p.drawPixmap((width() - kCheckSize) / 2, (height() - kCheckSize) / 2, check);
    }
    if (showsFocusRing(this)) paintFocusRing(p, rect(), kRadius);
}

AccentSwatches::AccentSwatches(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kGap);
    for (int i = 0; i < static_cast<int>(kAccentColors.size()); ++i) {
        auto* swatch = new AccentSwatch(i, this);
        // A checkable button has already flipped itself when clicked arrives, so a click on the
        // chosen swatch has just unchecked it; setSelected() checks it again.
        connect(swatch, &QAbstractButton::clicked, this, [this, i] {
            setSelected(i);
            Q_EMIT chosen(i);
        });
        swatches_ << swatch;
        layout->addWidget(swatch);
    }
}

void AccentSwatches::setSelected(int index) {
    // An index of -1 marks the first swatch and one past the end marks the last. There must be at
    // least one swatch, or the upper bound would fall below the lower.
    const int shown = std::clamp(index, 0, static_cast<int>(swatches_.size()) - 1);
    for (AccentSwatch* swatch : swatches_) swatch->setChecked(swatch->index() == shown);
}

}  // namespace ostrel
