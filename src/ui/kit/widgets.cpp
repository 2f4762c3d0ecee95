/*
 * Builds the shared widgets and the helpers that style them. Looks come from two sources: dynamic
 * properties ("kind", "role", "position", "error") that the style sheet selects on, and hand
 * painting with colours read from the current scheme at paint time. Icons are the exception, since
 * they are rendered into pixmaps with their colour fixed, so the icon widgets render again on a
 * palette change. Composite widgets are assembled from the simple ones: a click on a ListTile
 * drives the switch of a SwitchTile and the folding of an ExpansionTile. Child widgets are owned
 * through Qt parents, and rows delete a leading or trailing widget when another takes its place.
 */
#include "ui/kit/widgets.h"

#include <QButtonGroup>
#include <QEnterEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollArea>
#include <QShortcut>
#include <QStyle>
#include <QTextDocument>
#include <QTextLayout>
#include <QVBoxLayout>
#include <cmath>

#include "l10n/app_localizations.h"
#include "ui/kit/navigator.h"
#include "ui/theme/app_theme.h"

namespace ostrel {

// Looks the tone up in the scheme in effect at the call. The result is a plain colour that does
// not follow a later theme change, so callers that keep it must ask again.
QColor toneColor(Tone tone) {
    const ColorScheme& s = currentColorScheme();
    switch (tone) {
        case Tone::onSurface: return s.onSurface;
        case Tone::onSurfaceVariant: return s.onSurfaceVariant;
        case Tone::primary: return s.primary;
        case Tone::error: return s.error;
        case Tone::onPrimaryContainer: return s.onPrimaryContainer;
        case Tone::onErrorContainer: return s.onErrorContainer;
        case Tone::success:
            // The scheme has no success colour here, so the surface's lightness picks one: below
            // 0.5 (a dark surface) the pale green, otherwise the deep green, to contrast with the
            // background.
            return s.surface.lightnessF() < 0.5 ? QColor(0x81, 0xC7, 0x84) : QColor(0x2E, 0x7D, 0x32);
    }
    // Reached only by a value outside the enumerators, as each of them returns above.
    return s.onSurface;
}

void setStyleProperty(QWidget* widget, const char* name, const QVariant& value) {
    // An unchanged value ends here, which spares the repolish when callers such as
    // TextField::refreshNote set the same state again.
    if (widget->property(name) == value) return;
    widget->setProperty(name, value);
    // Style sheet rules that select on a property are matched when the widget is polished; setting
    // the property alone would leave the old look on screen.
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

QFont monoFont(qreal pixels) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    // Converts at 96 pixels and 72 points to the inch: 16 pixels become 12 points.
    font.setPointSizeF(pixels * 72.0 / 96.0);
    return font;
}

// Works on a copy, so `base` keeps its size and weight. The weight is replaced even when the
// caller leaves it out, so a bold base comes back normal by default.
QFont scaledFont(const QFont& base, qreal factor, QFont::Weight weight) {
    QFont font = base;
    // A font sized in pixels reports a point size of -1, so it is scaled in pixels instead and
    // rounded to a whole one: 13 at factor 0.9 gives 11.7, hence 12.
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * factor);
    else
        font.setPixelSize(qRound(font.pixelSize() * factor));
    font.setWeight(weight);
    return font;
}

bool showsFocusRing(const QWidget* widget) {
    // Qt keeps this attribute on the window, not on the focused widget, and sets it when the focus
    // moves by keyboard.
    return widget->hasFocus() && widget->window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

// Saves and restores the painter, so the caller's pen, brush and hints survive the call. An
// invalid colour, the default argument, selects the primary one.
void paintFocusRing(QPainter& painter, const QRectF& shape, qreal radius, const QColor& color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color.isValid() ? color : currentColorScheme().primary, 2));
    painter.setBrush(Qt::NoBrush);
    const QRectF ring = shape.adjusted(1, 1, -1, -1);  // the pen's middle, so it stays inside
    // The radius shrinks with the inset so the ring stays parallel to the outline: a 40 by 40
    // shape of radius 20 gets a 38 by 38 path of radius 19. A radius below 1 is held at 0.
    painter.drawRoundedRect(ring, std::max<qreal>(0, radius - 1), std::max<qreal>(0, radius - 1));
    painter.restore();
}

QLabel* plainLabel(const QString& text, QWidget* parent, bool wrap) {
    auto* label = new QLabel(parent);
    // Set before the text: a label's default format guesses, and would render text that looks like
    // HTML as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wrap);
    label->setText(text);
    return label;
}

QString plainToolTip(const QString& text) {
    if (text.isEmpty()) return {};  // no tooltip at all
    // Escapes the markup characters and wraps the result in a paragraph, so Qt takes it as rich
    // text and a "<b>" in the text appears as those three characters.
    return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

void setPlainToolTip(QWidget* widget, const QString& text) {
    widget->setToolTip(plainToolTip(text));
}

namespace {

// Creates a Button rather than a bare QPushButton, because Button::paintEvent reads the same
// "kind" property to choose the focus ring that fits the shape.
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

// Button

Button::Button(const QString& text, QWidget* parent) : QPushButton(text, parent) {}

void Button::paintEvent(QPaintEvent* event) {
    // The style paints first, so the ring lies on top of the button's background and text.
    QPushButton::paintEvent(event);
    if (!showsFocusRing(this)) return;
    const ColorScheme& s = currentColorScheme();
    const QString kind = property("kind").toString();
    QPainter painter(this);
    const QRectF edge = rect();
    if (kind == QLatin1String("filled")) {
        // Inside the filled shape, in the colour of its text.
        const QRectF ring = edge.adjusted(3, 3, -3, -3);
        // A 40 pixel high button leaves a ring 34 high, whose radius of 17 makes full round ends;
        // a lower button uses half its ring's height instead.
        paintFocusRing(painter, ring, std::min<qreal>(17, ring.height() / 2), s.onPrimary);
    } else if (kind == QLatin1String("segment")) {
        // Within this segment only, as a pill of its own.
        const QRectF ring = edge.adjusted(3, 3, -3, -3);
        paintFocusRing(painter, ring, ring.height() / 2);
    } else if (kind == QLatin1String("fab")) {
        paintFocusRing(painter, edge, 16, s.onPrimaryContainer);
    } else {
        // Covers the remaining kinds, among them "tonal", "outlined" and "text", and buttons
        // without a kind. The ring runs along the outer edge with a radius of at most 20.
        paintFocusRing(painter, edge, std::min<qreal>(20, edge.height() / 2));
    }
}

// Reparents `content` into the new row, which owns it from then on.
QWidget* centered(QWidget* content, int maxWidth, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    content->setParent(row);
    content->setMaximumWidth(maxWidth);
    layout->addStretch(1);
    // The 1 : 1000 : 1 stretch gives the content nearly the whole row until it reaches its maximum
    // width; the side stretches then share the rest. In a row 1000 wide with a maximum of 600, 200
    // is left on each side.
    layout->addWidget(content, 1000);
    layout->addStretch(1);
    return row;
}

QScrollArea* plainScrollArea(QWidget* content, QWidget* parent) {
    auto* area = new QScrollArea(parent);
    area->setFrameShape(QFrame::NoFrame);
    // Keeps the content as wide as the viewport. With the horizontal bar off there is no bar to
    // reach anything wider, so the content must be able to shrink or wrap.
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setStyleKind(area, "plain");
    // The scroll area takes ownership of the content.
    area->setWidget(content);
    return area;
}

// IconLabel

IconLabel::IconLabel(IconKind kind, int size, Tone tone, QWidget* parent)
    : QLabel(parent), kind_(kind), size_(size), tone_(tone) {
    // The pixmap is drawn for this same size, so setIcon can swap icons without moving the layout.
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
    // The pixmap holds its colour, so it has to be drawn anew when the palette changes.
    if (event->type() == QEvent::PaletteChange) render();
}

void IconLabel::render() {
    // Resolves the tone and the pixel ratio at the time of the call; the tone is stored, not the
    // colour, so that a repeated call picks up the new scheme.
    setPixmap(iconPixmap(kind_, size_, toneColor(tone_), devicePixelRatioF()));
}

// IconButton

IconButton::IconButton(IconKind kind, const QString& toolTip, QWidget* parent, Tone tone)
    : QToolButton(parent), kind_(kind), tone_(tone) {
    setStyleKind(this, "icon");
    setPlainToolTip(this, toolTip);
    // The button has no text, so the tooltip's wording also serves as its name for screen readers.
    // It gets the raw string, not the escaped one.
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
    if (event->type() == QEvent::PaletteChange) render();
}

void IconButton::paintEvent(QPaintEvent* event) {
    QToolButton::paintEvent(event);
    if (!showsFocusRing(this)) return;
    QPainter painter(this);
    // Half the shorter side makes the ring a circle: radius 20 on the fixed 40 by 40 button.
    paintFocusRing(painter, rect(), std::min(width(), height()) / 2.0);
}

void IconButton::render() {
    setIcon(appIcon(kind_, toneColor(tone_)));
}

// ElidedLabel

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setText(text);
    // The width of the text is ignored, so the layout decides the width and a long text cannot
    // push its neighbours aside.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

QSize ElidedLabel::minimumSizeHint() const {
    // A least width of 0 lets the label shrink below its text; the height stays that of the base
    // class.
    return QSize(0, QLabel::minimumSizeHint().height());
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect area = contentsRect();
    // Only the painted string is shortened, anew for the current width at each paint; text() still
    // returns the whole.
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
    style()->drawItemText(&painter, area, Qt::AlignLeft | Qt::AlignVCenter, palette(), isEnabled(),
                          shown, foregroundRole());
}

// WrappingLabel

namespace {

// Lays `text` out in lines of `width`; gives the height of all lines.
qreal layOut(QTextLayout& layout, qreal width) {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    qreal height = 0;
    layout.beginLayout();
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

// Measures with the same layOut that paintEvent draws with, so the height asked for matches the
// lines painted. The two must keep using the same wrap rules.
int WrappingLabel::heightForWidth(int width) const {
    const QMargins margins = contentsMargins();
    QTextLayout layout(text(), font());
    // At least 1 pixel is passed on, as margins wider than the label would otherwise give a zero
    // or negative line width.
    const qreal lines = layOut(layout, std::max(1, width - margins.left() - margins.right()));
    // Rounded up so the last line is not cut: 30.4 becomes 31.
    return static_cast<int>(std::ceil(lines)) + margins.top() + margins.bottom();
}

QSize WrappingLabel::sizeHint() const {
    // One line when there is room for it.
    const QMargins margins = contentsMargins();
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
    // Laid out from scratch at each paint, so no stored lines can go stale when the text, font or
    // width changes.
    QTextLayout layout(text(), font());
    layOut(layout, area.width());
    QPainter painter(this);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                   foregroundRole()));
    layout.draw(&painter, area.topLeft());
}

// SelectableText

SelectableText::SelectableText(const QString& text, const QFont& font, QWidget* parent)
    : QTextEdit(parent) {
    setReadOnly(true);
    setFrameShape(QFrame::NoFrame);
    // The widget is as tall as its text (see fitHeight), so there is nothing to scroll.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFocusPolicy(Qt::ClickFocus);
    setFont(font);
    // Without the margin the document's height is that of its lines alone, and the text lines up
    // with the labels around it.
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
    // A new width wraps the text differently, so the height is worked out again.
    fitHeight();
}

// Wraps the document at the viewport's width, then takes its height rounded up. The order matters,
// as the document's size depends on the width set.
void SelectableText::fitHeight() {
    document()->setTextWidth(viewport()->width());
    const int height = static_cast<int>(std::ceil(document()->size().height()));
    // setFixedHeight causes another resizeEvent, which comes back here. The width is then the
    // same, so the height matches and the loop ends.
    if (height != this->height()) setFixedHeight(height);
}

// DropDown

DropDown::DropDown(QWidget* parent) : QComboBox(parent) {
    setStyleKind(this, "field");
}

void DropDown::paintEvent(QPaintEvent* event) {
    QComboBox::paintEvent(event);
    // The style sheet leaves the arrow area empty; the chevron goes there.
    constexpr int kSize = 20;
    const QColor color = toneColor(isEnabled() ? Tone::onSurfaceVariant : Tone::onSurface);
    QPainter painter(this);
    if (!isEnabled()) painter.setOpacity(0.38);
    // Leaves 10 pixels to the right and centres the icon vertically: in a box of 200 by 40 it is
    // drawn at 170, 10.
    painter.drawPixmap(width() - kSize - 10, (height() - kSize) / 2,
                       iconPixmap(IconKind::expand, kSize, color, devicePixelRatioF()));
}

// ListTile

ListTile::ListTile(QWidget* parent) : QWidget(parent) {
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(16, 10, 12, 10);
    row_->setSpacing(16);
    textColumn_ = new QVBoxLayout;
    textColumn_->setSpacing(2);
    title_ = plainLabel({}, this, true);
    subtitle_ = plainLabel({}, this, true);
    setStyleRole(subtitle_, "secondary");
    // A hidden label takes no room in the layout; setSubtitle shows it once there is text.
    subtitle_->hide();
    textColumn_->addWidget(title_);
    textColumn_->addWidget(subtitle_);
    row_->addLayout(textColumn_, 1);
    // Lines stay together, centred, when a leading or trailing widget makes the row taller.
    static_cast<QLayoutItem*>(textColumn_)->setAlignment(Qt::AlignVCenter);
    setAttribute(Qt::WA_Hover);
}

void ListTile::setLeadingIcon(IconKind kind, Tone tone) {
    setLeading(new IconLabel(kind, 24, tone, this));
}

// The row takes ownership and deletes the previous widget at once, so pointers to that one end
// here. The argument must not be null, nor the widget already in place.
void ListTile::setLeading(QWidget* widget) {
    delete leading_;
    leading_ = widget;
    widget->setParent(this);
    // Index 0 keeps it ahead of the texts, whether or not a trailing widget was set before.
    row_->insertWidget(0, widget, 0, Qt::AlignVCenter);
}

void ListTile::setTitle(const QString& title) {
    title_->setText(title);
}

void ListTile::setSubtitle(const QString& subtitle) {
    subtitle_->setText(subtitle);
    subtitle_->setVisible(!subtitle.isEmpty());
}

// Replaces and owns the widget as setLeading does, but appends it after the texts.
void ListTile::setTrailing(QWidget* widget) {
    delete trailing_;
    trailing_ = widget;
    widget->setParent(this);
    row_->addWidget(widget, 0, Qt::AlignVCenter);
}

void ListTile::setVerticalPadding(int padding) {
    constexpr int kRoomForTheRing = 12;
    // Replaces the side margins of 16 and 12 from the constructor. The ring covers the outer 2
    // pixels, so 10 stay free between it and the contents.
    row_->setContentsMargins(kRoomForTheRing, padding, kRoomForTheRing, padding);
}

void ListTile::setClickable(bool clickable) {
    clickable_ = clickable;
    setCursor(clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setFocusPolicy(clickable ? Qt::StrongFocus : Qt::NoFocus);
    // paintEvent and the mouse handlers rely on these flags; clearing them keeps an old wash from
    // coming back when the row is made clickable again.
    if (!clickable) hovered_ = pressed_ = false;
    update();
}

void ListTile::paintEvent(QPaintEvent*) {
    if (!clickable_) return;
    const ColorScheme& s = currentColorScheme();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect()).adjusted(1, 1, -1, -1);
    if (hovered_ || pressed_) {
        QColor wash = s.onSurface;
        // The press wins over the hover, which is normally still on during a press.
        wash.setAlphaF(pressed_ ? 0.12f : 0.08f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(wash);
        painter.drawRoundedRect(area, 12, 12);
    }
    // Follows the focus alone, not showsFocusRing, so the ring also appears when a mouse click
    // gives the row the focus.
    if (hasFocus()) {
        painter.setPen(QPen(s.primary, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(area, 12, 12);
    }
}

void ListTile::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    hovered_ = clickable_;
    update();
}

void ListTile::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    hovered_ = pressed_ = false;
    update();
}

void ListTile::mousePressEvent(QMouseEvent* event) {
    // The base class ignores the event, which passes it on to the parent widget. A handled press
    // stays accepted, so the matching release arrives here.
    if (!clickable_ || event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    pressed_ = true;
    update();
}

void ListTile::mouseReleaseEvent(QMouseEvent* event) {
    if (!clickable_ || event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    const bool wasPressed = pressed_;
    pressed_ = false;
    update();
    // A click needs both a press that began on this row and a release inside it; dragging off
    // before letting go cancels it. The state is settled before the signal, since a slot may
    // change the row.
    if (wasPressed && rect().contains(event->position().toPoint())) Q_EMIT clicked();
}

void ListTile::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    // Return is the main key and Enter the one on the number pad. Other keys go to the base class,
    // so the parents can still use them.
    if (clickable_ && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)) {
        Q_EMIT clicked();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Switch

Switch::Switch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(sizeHint());
}

QSize Switch::sizeHint() const {
    // Holds the 52 by 32 track with 2 pixels around it for the focus ring.
    return QSize(56, 36);
}

// QAbstractButton calls this for a click, not for setChecked, so after turnOnRequested the owner
// can turn the switch on with setChecked(true) without being asked again. Turning off is not
// intercepted. A held-back click still emits clicked, with the state unchanged, so toggled is the
// signal to watch for real changes.
void Switch::nextCheckState() {
    if (!isChecked() && interceptTurnOn_) {
        Q_EMIT turnOnRequested();
        return;
    }
    QAbstractButton::nextCheckState();
}

void Switch::paintEvent(QPaintEvent*) {
    const ColorScheme& s = currentColorScheme();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) painter.setOpacity(0.38);
    const QRectF track(2, 2, 52, 32);
    const bool on = isChecked();
    painter.setPen(on ? Qt::NoPen : QPen(s.outline, 2));
    painter.setBrush(on ? s.primary : s.surfaceContainerHighest);
    // The off track is inset by half its 2 pixel outline, so both states have the same outer edge.
    painter.drawRoundedRect(on ? track : track.adjusted(1, 1, -1, -1), 16, 16);
    const qreal radius = on ? 12 : 8;
    // The knob's centre lies 16 pixels from the track's end: x is 38 when on and 18 when off.
    const QPointF centre(on ? track.right() - 16 : track.left() + 16, track.center().y());
    painter.setPen(Qt::NoPen);
    painter.setBrush(on ? s.onPrimary : s.outline);
    painter.drawEllipse(centre, radius, radius);
    if (hasFocus()) {
        painter.setPen(QPen(s.primary, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 18, 18);
    }
}

// SwitchTile

SwitchTile::SwitchTile(const QString& title, const QString& subtitle, QWidget* parent)
    : ListTile(parent) {
    setTitle(title);
    setSubtitle(subtitle);
    auto* trailing = new QWidget(this);
    trailingRow_ = new QHBoxLayout(trailing);
    trailingRow_->setContentsMargins(0, 0, 0, 0);
    trailingRow_->setSpacing(8);
    switch_ = new Switch(trailing);
    trailingRow_->addWidget(switch_);
    setTrailing(trailing);
    setClickable(true);
    // Has to follow the Switch constructor, which asks for strong focus. Otherwise Tab would stop
    // twice on the same row.
    switch_->setFocusPolicy(Qt::NoFocus);  // the row takes the focus
    // click() takes the same path as a press on the switch itself, so an intercepted turn-on works
    // from the whole row and a disabled switch ignores it. A click right on the enabled switch is
    // consumed there and does not reach the row, so it flips once.
    connect(this, &ListTile::clicked, switch_, &QAbstractButton::click);
}

void SwitchTile::addExtra(QWidget* widget) {
    // The switch stays last: the first extra goes in at index 0, the second at index 1, and so on,
    // in the order added.
    trailingRow_->insertWidget(trailingRow_->count() - 1, widget);
}

// TextField

TextField::TextField(const QString& label, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    label_ = plainLabel(label, this);
    setStyleRole(label_, "secondary");
    edit_ = new QLineEdit(this);
    setStyleKind(edit_, "field");
    // As the label's buddy, the edit gets the focus from a shortcut letter marked with an
    // ampersand in the label.
    label_->setBuddy(edit_);
    note_ = plainLabel({}, this, true);
    note_->setFont(scaledFont(note_->font(), 0.9));
    note_->hide();
    layout->addWidget(label_);
    layout->addWidget(edit_);
    layout->addWidget(note_);
}

void TextField::setHelperText(const QString& text) {
    helper_ = text;
    refreshNote();
}

void TextField::setErrorText(const QString& text) {
    error_ = text;
    refreshNote();
}

// The one place that decides what stands under the edit. An error hides the helper text without
// losing it, so clearing the error brings it back; with both empty the note disappears.
void TextField::refreshNote() {
    const bool failed = !error_.isEmpty();
    note_->setText(failed ? error_ : helper_);
    note_->setVisible(!note_->text().isEmpty());
    setStyleRole(note_, failed ? "error" : "secondary");
    // A flag for the style sheet, so the edit itself can look different while there is an error.
    setStyleProperty(edit_, "error", failed);
}

// SegmentedButton

SegmentedButton::SegmentedButton(QWidget* parent) : QWidget(parent) {
    layout_ = new QHBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    group_ = new QButtonGroup(this);
    group_->setExclusive(true);
    // idClicked comes from clicks, not from setChecked, so setCurrent does not emit
    // currentChanged. A click on the segment already chosen does emit it.
    connect(group_, &QButtonGroup::idClicked, this, &SegmentedButton::currentChanged);
}

QPushButton* SegmentedButton::addSegment(const QString& text, int id) {
    auto* button = new Button(text, this);
    button->setCheckable(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    group_->addButton(button, id);
    layout_->addWidget(button, 1);
    // The new segment takes over as last, so the one before it has to become a middle one.
    updatePositions();
    return button;
}

void SegmentedButton::updatePositions() {
    const QList<QAbstractButton*> buttons = group_->buttons();
    for (int i = 0; i < buttons.size(); ++i) {
        // With three segments this gives first, middle, last; a lone segment counts as first.
        const char* position = i == 0 ? "first" : i == buttons.size() - 1 ? "last" : "middle";
        buttons[i]->setProperty("position", QString::fromLatin1(position));
        setStyleKind(buttons[i], "segment");
        // Repolished by hand, because the position is set directly and setStyleKind does nothing
        // when the kind is already "segment".
        buttons[i]->style()->unpolish(buttons[i]);
        buttons[i]->style()->polish(buttons[i]);
    }
}

void SegmentedButton::setCurrent(int id) {
    // An unknown id leaves the choice as it was.
    if (QAbstractButton* button = group_->button(id)) button->setChecked(true);
}

int SegmentedButton::current() const {
    // Gives -1 while no segment is chosen, as after construction, since adding segments selects
    // none.
    return group_->checkedId();
}

QPushButton* SegmentedButton::segment(int id) const {
    // Null for an unknown id.
    return qobject_cast<QPushButton*>(group_->button(id));
}

// ExpansionTile

ExpansionTile::ExpansionTile(const QString& title, const QString& subtitle, QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    header_ = new ListTile(this);
    header_->setTitle(title);
    header_->setSubtitle(subtitle);
    chevron_ = new IconLabel(IconKind::expand, 24, Tone::onSurfaceVariant, header_);
    // The header now owns the chevron. Putting another widget in its trailing place would delete
    // the label that setExpanded still uses.
    header_->setTrailing(chevron_);
    header_->setClickable(true);
    body_ = new QWidget(this);
    bodyLayout_ = new QVBoxLayout(body_);
    bodyLayout_->setContentsMargins(16, 0, 0, 8);
    bodyLayout_->setSpacing(6);
    // Matches expanded_, which starts out false.
    body_->hide();
    layout->addWidget(header_);
    layout->addWidget(body_);
    connect(header_, &ListTile::clicked, this, [this] { setExpanded(!expanded_); });
}

void ExpansionTile::setExpanded(bool expanded) {
    // Setting the present state again emits nothing, so a slot that calls back with the same value
    // cannot loop.
    if (expanded_ == expanded) return;
    expanded_ = expanded;
    body_->setVisible(expanded);
    chevron_->setIcon(expanded ? IconKind::collapse : IconKind::expand, Tone::onSurfaceVariant);
    Q_EMIT expandedChanged(expanded);
}

// TitleBar

TitleBar::TitleBar(const QString& title, bool withBack, QWidget* parent) : QWidget(parent) {
    setFixedHeight(64);
    auto* layout = new QHBoxLayout(this);
    // The back button's 24 pixel icon sits 8 pixels inside its 40 pixel frame, so a margin of 8
    // puts the icon itself at 16; a bare title starts at 20.
    layout->setContentsMargins(withBack ? 8 : 20, 8, 12, 8);
    layout->setSpacing(4);
    if (withBack) {
        back_ = new IconButton(IconKind::back, texts().back(), this, Tone::onSurface);
        back_->setObjectName(QStringLiteral("back"));
        layout->addWidget(back_);
        layout->addSpacing(4);
        auto goBack = [this] {
            // The navigator is looked up at each use rather than at construction, when the bar may
            // not be in its page yet. Without one, nothing happens. The request is detached, so
            // the slot returns without waiting for its outcome.
            if (Navigator* navigator = Navigator::of(this)) navigator->requestPop().detach();
        };
        connect(back_, &QToolButton::clicked, this, goBack);
        // Works with the focus anywhere in the window, and exists only when there is a back
        // button.
        auto* shortcut = new QShortcut(QKeySequence::Back, this);
        connect(shortcut, &QShortcut::activated, this, goBack);
    }
    title_ = plainLabel(title, this);
    title_->setFont(scaledFont(title_->font(), 1.5));
    // The title takes the spare width, which keeps the actions at the right edge.
    layout->addWidget(title_, 1);
    actions_ = new QHBoxLayout;
    actions_->setSpacing(4);
    layout->addLayout(actions_);
}

void TitleBar::setTitle(const QString& title) {
    title_->setText(title);
}

// Actions line up from left to right in the order added, and the bar becomes their parent.
void TitleBar::addAction(QWidget* action) {
    action->setParent(this);
    actions_->addWidget(action);
}

}  // namespace ostrel
