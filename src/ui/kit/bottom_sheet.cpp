/*
 * Lays a widget over the whole window, paints the dimming on it and holds a panel at its lower
 * edge. run() places and shows the sheet and returns the task that its caller awaits. Entries, a
 * press outside the panel, Escape and a long enough drag meet in finish(), which resolves the
 * promise once and closes the sheet, and closing deletes it. placePanel() works out the geometry
 * of the panel and runs again when the window is resized, the handle is dragged or the content
 * changes height.
 */
#include "ui/kit/bottom_sheet.h"

#include <QApplication>
#include <QFrame>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "ui/kit/containers.h"
#include "ui/kit/list_tile.h"
#include "ui/kit/style.h"
#include "ui/theme/app_theme.h"

namespace ostrel {

namespace {

constexpr int kMaxSheetWidth = 640;
constexpr int kHandleHeight = 36;

class DragHandle : public QWidget {
public:
    explicit DragHandle(QWidget* parent) : QWidget(parent) {
        setFixedHeight(kHandleHeight);
        setCursor(Qt::OpenHandCursor);
        // Drags are followed by the sheet itself.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor color = currentColorScheme().onSurfaceVariant;
        color.setAlphaF(0.4f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        // A bar of 32 by 4 pixels, centred both ways: 16 above, 4 for the bar and 16 below make up
        // the 36 of kHandleHeight.
        painter.drawRoundedRect(QRectF(width() / 2.0 - 16, 16, 32, 4), 2, 2);
    }
};

}  // namespace

// The parent is the window of the context and not the context itself, so the sheet covers the
// whole window. The context must not be null.
BottomSheet::BottomSheet(QWidget* context) : QWidget(context->window()) {
    setObjectName(QStringLiteral("bottomSheet"));
    setAttribute(Qt::WA_DeleteOnClose);
    // The sheet has to be able to take the focus itself, so that Escape reaches keyPressEvent
    // before any entry has been focused.
    setFocusPolicy(Qt::StrongFocus);
    panel_ = new QFrame(this);
    setStyleKind(panel_, "sheet");
    auto* layout = new QVBoxLayout(panel_);
    layout->setContentsMargins(0, 0, 0, 16);
    layout->setSpacing(0);
    handle_ = new DragHandle(panel_);
    layout->addWidget(handle_);
    auto* content = new QWidget;
    contentLayout_ = new QVBoxLayout(content);
    contentLayout_->setContentsMargins(12, 0, 12, 0);
    contentLayout_->setSpacing(0);
    scroll_ = plainScrollArea(content, panel_);
    layout->addWidget(scroll_);
    // No layout manages the sheet, so it has to watch the window to follow its size.
    parentWidget()->installEventFilter(this);
    hide();
}

ListTile* BottomSheet::addEntry(IconKind icon, const QString& title, const QString& subtitle,
                                const QString& result) {
    auto* tile = new ListTile;
    tile->setLeadingIcon(icon);
    tile->setTitle(title);
    tile->setSubtitle(subtitle);
    tile->setClickable(true);
    // The result word doubles as the object name of the row.
    tile->setObjectName(result);
    connect(tile, &ListTile::clicked, this, [this, result] { finish(result); });
    contentLayout_->addWidget(tile);
    return tile;
}

// Placed before it is shown, so it appears at its final size. Entries belong in the sheet before
// this call; content that changes height later needs fitContent().
Task<std::optional<QString>> BottomSheet::run() {
    setGeometry(parentWidget()->rect());
    placePanel();
    show();
    raise();
    setFocus();
    return result_.task();
}

void BottomSheet::finish(std::optional<QString> result) {
    // Several events can end the sheet, and closing does not delete it at once. The first result
    // counts and later calls do nothing.
    if (finished_) return;
    finished_ = true;
    result_.resolve(std::move(result));
    close();
}

// In a window of 1000 by 800 with content 300 high, the panel is 640 wide and 36 + 300 + 16 = 352
// high, at x 180 and y 448; a drag offset of 50 moves it to y 498. Content 900 high would need
// 952, is cut to nine tenths of the window, 720, and scrolls.
void BottomSheet::placePanel(int dragOffset) {
    const QWidget* window = parentWidget();
    const int width = std::min(kMaxSheetWidth, window->width());
    const QLayout* layout = scroll_->widget()->layout();
    // Wrapped text gets taller as the panel gets narrower, so the height is asked for at the
    // actual width where the layout supports that.
    const int contentHeight = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width)
                                                          : layout->totalSizeHint().height();
    const int height = std::min(kHandleHeight + contentHeight + 16, window->height() * 9 / 10);
    panel_->setGeometry((window->width() - width) / 2, window->height() - height + dragOffset,
                        width, height);
}

bool BottomSheet::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        placePanel();
    }
    // The event is watched, not consumed: the window still handles its own resize.
    return QWidget::eventFilter(watched, event);
}

void BottomSheet::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QColor scrim = currentColorScheme().shadow;
    scrim.setAlphaF(0.32f);
    painter.fillRect(rect(), scrim);
}

// Presses on the handle arrive here because it is transparent to the mouse and the panel, a plain
// frame, passes them on to its parent. The strip that starts a drag is the top 36 pixels across
// the full width of the panel.
void BottomSheet::mousePressEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    if (!panel_->geometry().contains(at)) {
        finish(std::nullopt);
        return;
    }
    if (at.y() - panel_->y() < kHandleHeight) dragStartY_ = at.y();
}

void BottomSheet::mouseMoveEvent(QMouseEvent* event) {
    if (!dragStartY_) return;
    // Limited at 0, so dragging upwards does not lift the panel off the lower edge.
    placePanel(std::max(0, event->position().toPoint().y() - *dragStartY_));
}

void BottomSheet::mouseReleaseEvent(QMouseEvent* event) {
    if (!dragStartY_) return;
    const int moved = event->position().toPoint().y() - *dragStartY_;
    dragStartY_.reset();
    // More than a third of the height dismisses the sheet: at a height of 352 the limit is 117, so
    // 118 pixels close it and 117 let it fall back into place.
    if (moved > panel_->height() / 3)
        finish(std::nullopt);
    else
        placePanel();
}

void BottomSheet::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        finish(std::nullopt);
        return;
    }
    QWidget::keyPressEvent(event);
}

bool BottomSheet::focusNextPrevChild(bool next) {
    // Keyboard focus stays inside the sheet while it is open.
    QList<QWidget*> chain;
    for (QWidget* w : findChildren<QWidget*>())
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(this) && w->isEnabled())
            chain << w;
    // True tells Qt that the focus has been dealt with; false would let it look for a widget
    // outside the sheet.
    if (chain.isEmpty()) return true;
    const int at = static_cast<int>(chain.indexOf(QApplication::focusWidget()));
    const int count = static_cast<int>(chain.size());
    // The focused widget may not be in the chain, as when the sheet itself has the focus: then Tab
    // goes to the first entry and Backtab to the last. Otherwise it wraps round; with three
    // entries, Backtab from 0 gives (0 + 2) % 3 = 2. Adding count - 1 instead of subtracting 1
    // keeps the remainder from going negative.
    const int to = at < 0 ? (next ? 0 : count - 1) : (at + (next ? 1 : count - 1)) % count;
    chain[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

}  // namespace ostrel
