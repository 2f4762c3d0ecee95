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
    verticalScrollBar()->setRange(0, std::max(0, total - viewport()->height()));
    viewport()->update();
}

void FileListView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    syncScroll();
}

std::optional<int> FileListView::rowAt(QPoint pos) const {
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

void FileListView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.setLayoutDirection(Qt::LeftToRight);
    const ColorScheme& scheme = currentColorScheme();
    const auto& entries = controller_->entries();
    const int first = verticalScrollBar()->value() / kRowHeight;
    const int last = std::min(int(entries.size()) - 1, (verticalScrollBar()->value() + viewport()->height()) / kRowHeight);
    const QFontMetrics metrics(font());
    const int width = viewport()->width();
    const int modeWidth = showMode_ ? kModeWidth : 0;
    for (int index = first; index <= last; ++index) {
        const FsEntry& entry = entries[std::size_t(index)];
        const QRect row = rowRect(index);
        if (!panel_->hoverFolder().isEmpty() && panel_->hoverFolder() == entry.path) {
            QColor strong = scheme.primary;
            strong.setAlphaF(0.35f);
            painter.fillRect(row, strong);
        } else if (controller_->isSelected(entry)) {
            painter.fillRect(row, scheme.secondaryContainer);
        }
        const QColor text = controller_->isSelected(entry) ? scheme.onSecondaryContainer : scheme.onSurface;
        const int iconSize = 18;
        painter.drawPixmap(kPad, row.top() + (kRowHeight - iconSize) / 2,
                           iconPixmap(entry.isDir ? IconKind::folder : IconKind::file, iconSize,
                                      entry.isDir ? scheme.primary : scheme.onSurfaceVariant, devicePixelRatioF()));
        const int nameLeft = kPad + iconSize + 8;
        const int nameWidth = std::max(0, width - nameLeft - kSizeWidth - kDateWidth - modeWidth - kPad * 2);
        const int flags = Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextForceLeftToRight;
        painter.setPen(text);
        painter.drawText(QRect(nameLeft, row.top(), nameWidth, kRowHeight), flags | Qt::AlignLeft,
                         metrics.elidedText(nameText(index), Qt::ElideMiddle, nameWidth));
        painter.setPen(controller_->isSelected(entry) ? text : scheme.onSurfaceVariant);
        int right = width - kPad;
        if (showMode_) {
            painter.drawText(QRect(right - kModeWidth, row.top(), kModeWidth, kRowHeight), flags | Qt::AlignRight,
                             formatMode(entry.mode));
            right -= kModeWidth;
        }
        const QString date = entry.modified ? entry.modified->toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"))
                                            : QString();
        painter.drawText(QRect(right - kDateWidth, row.top(), kDateWidth, kRowHeight), flags | Qt::AlignRight, date);
        right -= kDateWidth;
        painter.drawText(QRect(right - kSizeWidth, row.top(), kSizeWidth, kRowHeight), flags | Qt::AlignRight,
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
    if ((event->position().toPoint() - pressPos_).manhattanLength() < QApplication::startDragDistance()) return;
    const int row = *pressRow_;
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

void FileListView::keyPressEvent(QKeyEvent* event) {
    if (panel_->handleKey(event->key(), event->modifiers())) {
        event->accept();
        return;
    }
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
