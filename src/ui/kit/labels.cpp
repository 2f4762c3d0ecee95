/*
 * Provides labels that treat their text as plain text, and an icon label that follows the palette.
 * `ElidedLabel` shortens its text, `WrappingLabel` breaks it anywhere if need be, and
 * `SelectableText` does the same in a read-only editor that grows with its lines. The wrapping
 * classes tie their height to the width they are given, so each measures the text again when that
 * width changes.
 */
#include "ui/kit/labels.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>
#include <QTextDocument>
#include <QTextLayout>
#include <cmath>

namespace ostrel {

QLabel* plainLabel(const QString& text, QWidget* parent, bool wrap) {
    auto* label = new QLabel(parent);
    // Set before the text, so that markup in it is shown literally rather than interpreted.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wrap);
    label->setText(text);
    return label;
}

QString plainToolTip(const QString& text) {
    if (text.isEmpty()) return {};  // no tooltip at all
    // Tooltips detect rich text by themselves, so the text is escaped into markup: "a<b" becomes
    // "a&lt;b" and displays as typed. Normal white space lets long lines wrap.
    return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

void setPlainToolTip(QWidget* widget, const QString& text) {
    widget->setToolTip(plainToolTip(text));
}

IconLabel::IconLabel(IconKind kind, int size, Tone tone, QWidget* parent)
    : QLabel(parent), kind_(kind), size_(size), tone_(tone) {
    setFixedSize(size, size);
    render();
}

void IconLabel::setIcon(IconKind kind, Tone tone) {
    kind_ = kind;
    tone_ = tone;
    render();
}

void IconLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // The pixmap holds a fixed colour, so a palette change has to draw it again from the stored
    // kind and tone.
    if (event->type() == QEvent::PaletteChange) render();
}

void IconLabel::render() {
    setPixmap(iconPixmap(kind_, size_, toneColor(tone_), devicePixelRatioF()));
}

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setText(text);
    // Ignored lets the layout give any width, whatever the text's length. Together with the zero
    // minimum width, this keeps a long text from widening its window.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

QSize ElidedLabel::minimumSizeHint() const {
    return QSize(0, QLabel::minimumSizeHint().height());
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect area = contentsRect();
    // Shortened only while painting; `text()` still returns the whole text.
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
    style()->drawItemText(&painter, area, Qt::AlignLeft | Qt::AlignVCenter, palette(), isEnabled(),
                          shown, foregroundRole());
}

namespace {

// Lays `text` out in lines of `width`; gives the height of all lines.
qreal layOut(QTextLayout& layout, qreal width) {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    qreal height = 0;
    layout.beginLayout();
    // `createLine` returns an invalid line once the text is used up. The width must be set before
    // the height is read, as it decides how much text the line takes.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    return height;
}

}  // namespace

WrappingLabel::WrappingLabel(const QString& text, QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);  // asks the layouts for height-for-width
    setText(text);
}

// Uses the same `layOut` as `paintEvent`, so the height reserved fits the lines painted. The base
// class's wrapping would not break inside a long word. The width is kept at 1 or more, even where
// the margins exceed it.
int WrappingLabel::heightForWidth(int width) const {
    const QMargins margins = contentsMargins();
    QTextLayout layout(text(), font());
    const qreal lines = layOut(layout, std::max(1, width - margins.left() - margins.right()));
    return static_cast<int>(std::ceil(lines)) + margins.top() + margins.bottom();
}

QSize WrappingLabel::sizeHint() const {
    // One line when there is room for it.
    const QMargins margins = contentsMargins();
    // Line breaks aside, the whole text measured as one line; a narrower layout gets its height
    // from `heightForWidth`.
    const int width = fontMetrics().horizontalAdvance(text()) + margins.left() + margins.right();
    return QSize(width, heightForWidth(width));
}

QSize WrappingLabel::minimumSizeHint() const {
    // Any width will do, as the text wraps anywhere; the height follows the width given
    // (heightForWidth), so the least is one line.
    const QMargins margins = contentsMargins();
    return QSize(fontMetrics().averageCharWidth() * 4 + margins.left() + margins.right(),
                 fontMetrics().height() + margins.top() + margins.bottom());
}

void WrappingLabel::paintEvent(QPaintEvent*) {
    const QRect area = contentsRect();
    QTextLayout layout(text(), font());
    layOut(layout, area.width());
    QPainter painter(this);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                   foregroundRole()));
    layout.draw(&painter, area.topLeft());
}

SelectableText::SelectableText(const QString& text, const QFont& font, QWidget* parent)
    : QTextEdit(parent) {
    setReadOnly(true);
    setFrameShape(QFrame::NoFrame);
    // Both scroll bars stay off because `fitHeight` makes the widget as tall as its text.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFocusPolicy(Qt::ClickFocus);
    setFont(font);
    // Without the default margin, the text lines up with neighbouring labels and the document's
    // height is that of its lines.
    document()->setDocumentMargin(0);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("background: transparent;"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setPlainText(text);
    fitHeight();
}

void SelectableText::resizeEvent(QResizeEvent* event) {
    QTextEdit::resizeEvent(event);
    // A new width can change the number of lines.
    fitHeight();
}

void SelectableText::fitHeight() {
    document()->setTextWidth(viewport()->width());
    const int height = static_cast<int>(std::ceil(document()->size().height()));
    // Setting the height triggers `resizeEvent`, which calls this again. The second pass finds the
    // height already right and stops, so the comparison is what ends the recursion.
    if (height != this->height()) setFixedHeight(height);
}

}  // namespace ostrel
