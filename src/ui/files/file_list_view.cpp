/*
 * Paints a panel's entries as rows of one height and turns mouse, key and drag events into calls
 * on the panel. It keeps no copy of the entries or the selection: both are read from the
 * controller when needed, and what an event leads to is left to panel_. rowAt and rowRect map
 * between row index and viewport position through the scroll bar's value, whose range syncScroll
 * has to renew when the number of entries changes. Press, move and release share pressRow_,
 * pressPos_ and selectOnRelease_, which tell a click from a drag.
 */
#include "ui/files/file_list_view.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include "core/files/panel_controller.h"
#include "core/files/shown_text.h"
#include "ui/files/file_panel.h"
#include "ui/kit/icons.h"
#include "ui/theme/app_theme.h"

namespace ostrel {

namespace {

constexpr int kSizeWidth = 84;
constexpr int kDateWidth = 128;
constexpr int kModeWidth = 88;
constexpr int kPad = 10;
constexpr int kIconSize = 18;
constexpr int kMinName = 140;

struct Columns {
    int size = kSizeWidth;
    int date = kDateWidth;
    int mode = 0;
};

// In a narrow panel the name keeps its room: the time goes first, then the permissions.
Columns columnsFor(int width, bool showMode) {
    // The size column always stays. Padding and icon take 56, so with permissions shown a width of
    // 500 leaves the name 500 - 56 - 84 - 128 - 88 = 144 and nothing is dropped. A width of 400
    // leaves 44, so the date goes and the name gets 172. At 360 the name would have 4, then 132
    // without the date, so the permissions go too.
    Columns columns;
    columns.mode = showMode ? kModeWidth : 0;
    const auto nameRoom = [&] {
        return width - kPad * 3 - kIconSize - 8 - columns.size - columns.date - columns.mode;
    };
    if (nameRoom() < kMinName) columns.date = 0;
    if (nameRoom() < kMinName) columns.mode = 0;
    return columns;
}

}  // namespace

FileListView::FileListView(FilePanel* panel, PanelController* controller, bool showMode, QWidget* parent)
    : QAbstractScrollArea(parent), panel_(panel), controller_(controller), showMode_(showMode) {
    setObjectName(QStringLiteral("fileList"));
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAcceptDrops(true);
    setAcceptDrops(true);
    verticalScrollBar()->setSingleStep(kRowHeight);
}

void FileListView::syncScroll() {
    const int total = int(controller_->entries().size()) * kRowHeight;
    verticalScrollBar()->setPageStep(viewport()->height());
    // The bar counts pixels, not rows. A list shorter than the viewport gets a range of 0 and
    // cannot scroll.
    verticalScrollBar()->setRange(0, std::max(0, total - viewport()->height()));
    viewport()->update();
}

void FileListView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    syncScroll();
}

std::optional<int> FileListView::rowAt(QPoint pos) const {
    // Needed because integer division rounds toward zero: in an unscrolled list a y of -3 would
    // otherwise give row 0.
    if (pos.y() < 0) return std::nullopt;
    const int row = (pos.y() + verticalScrollBar()->value()) / kRowHeight;
    if (row < 0 || row >= int(controller_->entries().size())) return std::nullopt;
    return row;
}

QRect FileListView::rowRect(int index) const {
    return QRect(0, index * kRowHeight - verticalScrollBar()->value(), viewport()->width(), kRowHeight);
}

QString FileListView::nameText(int index) const {
    const FsEntry& entry = controller_->entries().at(std::size_t(index));
    return shownText(entry.name) + (entry.isLink ? QStringLiteral(" →") : QString());
}

void FileListView::setMessage(const QString& text, bool error) {
    if (message_ == text && messageIsError_ == error) return;
    message_ = text;
    messageIsError_ = error;
    viewport()->update();
}

void FileListView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.setLayoutDirection(Qt::LeftToRight);
    const ColorScheme& scheme = currentColorScheme();
    // Painting goes on after the message, so any entries still listed are drawn over it.
    if (!message_.isEmpty()) {
        painter.setPen(messageIsError_ ? scheme.error : scheme.onSurfaceVariant);
        painter.drawText(viewport()->rect().adjusted(16, 16, -16, -16),
                         Qt::AlignCenter | Qt::TextWordWrap | Qt::TextWrapAnywhere, message_);
    }
    const auto& entries = controller_->entries();
    const int first = verticalScrollBar()->value() / kRowHeight;
    // Only rows that touch the viewport are drawn, including one partly scrolled off at the top.
    // For an empty list last is -1 and the loop does not run.
    const int last = std::min(int(entries.size()) - 1, (verticalScrollBar()->value() + viewport()->height()) / kRowHeight);
    const QFontMetrics metrics(font());
    const int width = viewport()->width();
    const Columns columns = columnsFor(width, showMode_);
    for (int index = first; index <= last; ++index) {
        const FsEntry& entry = entries[std::size_t(index)];
        const QRect row = rowRect(index);
        // The folder a drag hovers over gets its own colour in place of the selection's, even when
        // it is selected.
        if (!panel_->hoverFolder().isEmpty() && panel_->hoverFolder() == entry.path) {
            QColor strong = scheme.primary;
            strong.setAlphaF(0.35f);
            painter.fillRect(row, strong);
        } else if (controller_->isSelected(entry)) {
            painter.fillRect(row, scheme.secondaryContainer);
        }
        const QColor text = controller_->isSelected(entry) ? scheme.onSecondaryContainer : scheme.onSurface;
        const int iconSize = kIconSize;
        painter.drawPixmap(kPad, row.top() + (kRowHeight - iconSize) / 2,
                           iconPixmap(entry.isDir ? IconKind::folder : IconKind::file, iconSize,
                                      entry.isDir ? scheme.primary : scheme.onSurfaceVariant, devicePixelRatioF()));
        const int nameLeft = kPad + iconSize + 8;
        // The same sum as nameRoom in columnsFor, with nameLeft being 36 and the two pads 20, so
        // the two have to change together. The lower limit of 0 covers a panel too narrow for the
        // columns that stay.
        const int nameWidth = std::max(0, width - nameLeft - columns.size - columns.date - columns.mode - kPad * 2);
        const int flags = Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextForceLeftToRight;
        painter.setPen(text);
        painter.drawText(QRect(nameLeft, row.top(), nameWidth, kRowHeight), flags | Qt::AlignLeft,
                         metrics.elidedText(nameText(index), Qt::ElideMiddle, nameWidth));
        painter.setPen(controller_->isSelected(entry) ? text : scheme.onSurfaceVariant);
        // Columns are laid from the right edge inward: permissions, date, then size. Each one
        // drawn moves this edge by its width, so a dropped column leaves no gap.
        int right = width - kPad;
        if (columns.mode > 0) {
            painter.drawText(QRect(right - columns.mode, row.top(), columns.mode, kRowHeight), flags | Qt::AlignRight,
                             formatMode(entry.mode));
            right -= columns.mode;
        }
        if (columns.date > 0) {
            const QString date =
                entry.modified ? entry.modified->toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")) : QString();
            painter.drawText(QRect(right - columns.date, row.top(), columns.date, kRowHeight), flags | Qt::AlignRight,
                             date);
            right -= columns.date;
        }
        painter.drawText(QRect(right - columns.size, row.top(), columns.size, kRowHeight), flags | Qt::AlignRight,
                         entry.isDir ? QString() : formatSize(entry.size));
    }
}

void FileListView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    pressRow_ = rowAt(event->position().toPoint());
    pressPos_ = event->position().toPoint();
    selectOnRelease_ = false;
    setFocus(Qt::MouseFocusReason);
    if (!pressRow_) return;
    const FsEntry& entry = controller_->entries().at(std::size_t(*pressRow_));
    const bool plain = !(event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::MetaModifier));
    // A plain press on one of several selected rows may begin a drag of them all, so the click is
    // held back until the release and the selection stays as it is meanwhile. With a single row
    // selected, or with Shift, Ctrl or Meta held, the panel gets the click at once.
    if (plain && controller_->isSelected(entry) && controller_->selected().size() > 1) {
        selectOnRelease_ = true;
        return;
    }
    panel_->clickRow(*pressRow_, event->modifiers());
}

void FileListView::mouseDoubleClickEvent(QMouseEvent* event) {
    // The panel keeps its own double-click rule: the second press is a click like the first.
    mousePressEvent(event);
}

void FileListView::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton) || !pressRow_) return;
    // The distance adds up both axes: with a start distance of 10, a move by 6 and 5 starts a
    // drag, while one by 6 and 3 does not.
    if ((event->position().toPoint() - pressPos_).manhattanLength() < QApplication::startDragDistance()) return;
    const int row = *pressRow_;
    // Cleared before the drag starts, so that further moves do not start a second one and a later
    // release is not taken for the held-back click.
    pressRow_.reset();
    selectOnRelease_ = false;
    panel_->startDrag(row);
}

void FileListView::mouseReleaseEvent(QMouseEvent* event) {
    if (selectOnRelease_ && pressRow_) panel_->clickRow(*pressRow_, event->modifiers());
    selectOnRelease_ = false;
    pressRow_.reset();
}

void FileListView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = panel_->contextMenu(rowAt(event->pos()));
    menu->popup(event->globalPos());
}

// Accepting a ShortcutOverride makes Qt deliver the key as an ordinary press, which reaches
// keyPressEvent and the panel's handleKey. A key that handleKey takes but this list lacks would go
// to a window shortcut using it. The A key counts only with Ctrl or Meta.
bool FileListView::event(QEvent* event) {
    // The panel's keys win over window shortcuts (Backspace is "back" on some desktops).
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        const int code = key->key();
        const bool ours = code == Qt::Key_Delete || code == Qt::Key_F2 || code == Qt::Key_Return ||
                          code == Qt::Key_Enter || code == Qt::Key_Backspace || code == Qt::Key_F5 ||
                          (code == Qt::Key_A && (key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)));
        if (ours) {
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

void FileListView::keyPressEvent(QKeyEvent* event) {
    if (panel_->handleKey(event->key(), event->modifiers())) {
        event->accept();
        return;
    }
    // Keys the panel does not take keep their usual effect in a scroll area, such as paging.
    QAbstractScrollArea::keyPressEvent(event);
}

void FileListView::dragEnterEvent(QDragEnterEvent* event) {
    if (!panel_->acceptsDrag(event->mimeData())) {
        event->ignore();
        return;
    }
    panel_->dragHover(event->mimeData(), rowAt(event->position().toPoint()));
    event->acceptProposedAction();
}

void FileListView::dragMoveEvent(QDragMoveEvent* event) {
    if (!panel_->acceptsDrag(event->mimeData())) {
        event->ignore();
        return;
    }
    // The row is worked out again on each move, since the pointer can pass from one folder to
    // another without leaving the view.
    panel_->dragHover(event->mimeData(), rowAt(event->position().toPoint()));
    event->acceptProposedAction();
}

void FileListView::dragLeaveEvent(QDragLeaveEvent*) {
    panel_->dragLeft();
}

void FileListView::dropEvent(QDropEvent* event) {
    if (!panel_->acceptsDrag(event->mimeData())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    panel_->dropped(event->mimeData(), rowAt(event->position().toPoint()));
}

}  // namespace ostrel
