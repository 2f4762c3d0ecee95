/*
 * Builds one panel's widgets, mirrors the controller's state in them and turns user input into
 * controller calls, transfer requests or file actions. State flows one way: the controller emits
 * changed, and sync() copies path, loading, error and selection into the widgets. Drag hovering is
 * kept in dropHover_ and hoverFolder_, which the drag handlers set, paintEvent() reads and
 * dropped() uses to find the target folder. Each file action starts in a small member that wraps
 * the panel in a QPointer and calls a static coroutine. That coroutine asks the user, checks that
 * the panel still exists and hands the work to guarded().
 */
#include "ui/files/file_panel.h"

#include <QDrag>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "core/describe/describe_error.h"
#include "core/files/panel_controller.h"
#include "core/files/shown_text.h"
#include "l10n/app_localizations.h"
#include "ui/files/file_dialogs.h"
#include "ui/files/file_drag.h"
#include "ui/files/file_icons.h"
#include "ui/files/file_list_view.h"
#include "ui/kit/buttons.h"
#include "ui/kit/labels.h"
#include "ui/kit/snack_bar.h"
#include "ui/kit/style.h"
#include "ui/theme/app_theme.h"

namespace ostrel {

namespace {

// The comparison in clickRow() is strict: a second click after 399 ms activates the row, one after
// 400 ms counts as a new first click.
constexpr auto kDoubleClick = std::chrono::milliseconds(400);

// The drag image: a small raised label with the name or the count.
QPixmap dragLabel(const QString& text, const QFont& font) {
    const ColorScheme& scheme = currentColorScheme();
    const QFontMetrics metrics(font);
    // Eliding in the middle keeps both the start of a long name and its extension readable.
    const QString shown = metrics.elidedText(text, Qt::ElideMiddle, 240);
    // The extra 24 and 12 pixels leave 12 at either side of the text and 6 above and below, so a
    // full 240 pixel text gives a label 264 wide.
    const QSize size(metrics.horizontalAdvance(shown) + 24, metrics.height() + 12);
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(scheme.outlineVariant, 1));
    painter.setBrush(scheme.surfaceContainerHighest);
    // A one pixel pen is centred on its path, so the half pixel inset puts the outline on whole
    // pixels and inside the pixmap.
    painter.drawRoundedRect(QRectF(pixmap.rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter.setFont(font);
    painter.setPen(scheme.onSurface);
    painter.drawText(pixmap.rect(), Qt::AlignCenter | Qt::TextForceLeftToRight, shown);
    return pixmap;
}

}  // namespace

// Controller and router are kept as plain pointers and the clock as a reference, and later events
// use them, so they must outlive the panel.
FilePanel::FilePanel(PanelController* controller, DragRouter* router, Options options, Clock& clock, QWidget* parent)
    : QFrame(parent), controller_(controller), router_(router), options_(std::move(options)), clock_(clock) {
    setObjectName(options_.server ? QStringLiteral("serverPanel") : QStringLiteral("localPanel"));
    setAcceptDrops(true);
    // build() has to come first, because sync() uses the path field, loading line, send button and
    // list without checking them for null. The final sync() shows what the controller already
    // holds before its first signal.
    build();
    connect(controller_, &PanelController::changed, this, [this] { sync(); });
    sync();
}

QString FilePanel::sendLabel() const {
    return options_.server ? texts().fmDownloadToComputer() : texts().fmUploadToServer();
}

void FilePanel::build() {
    const AppLocalizations& l10n = texts();
    auto* layout = new QVBoxLayout(this);
    // Two pixels are the width of the highlighted frame in paintEvent(), so the children do not
    // cover it.
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(4);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(8, 4, 4, 0);
    kindIcon_ = new QLabel(this);
    header->addWidget(kindIcon_);
    auto* title = new ElidedLabel(shownText(options_.title), this);
    title->setObjectName(QStringLiteral("panelTitle"));
    title->setFont(scaledFont(font(), 1.1, QFont::Medium));
    header->addWidget(title, 1);
    send_ = new QToolButton(this);
    send_->setObjectName(QStringLiteral("send"));
    send_->setAutoRaise(true);
    send_->setIconSize(QSize(22, 22));
    setPlainToolTip(send_, sendLabel());
    send_->setAccessibleName(sendLabel());
    // paintIcons() writes to both kindIcon_ and send_, so it can't be called before both exist.
    paintIcons();
    connect(send_, &QToolButton::clicked, this, [this] { sendSelection(); });
    header->addWidget(send_);
    QPushButton* newFolderButton = textButton(l10n.fmNewFolder(), this);
    newFolderButton->setObjectName(QStringLiteral("newFolder"));
    connect(newFolderButton, &QPushButton::clicked, this, [this] { newFolder().detach(); });
    header->addWidget(newFolderButton);
    QPushButton* refresh = textButton(l10n.fmRefresh(), this);
    refresh->setObjectName(QStringLiteral("refresh"));
    connect(refresh, &QPushButton::clicked, this, [this] { controller_->refresh().detach(); });
    header->addWidget(refresh);
    layout->addLayout(header);

    auto* nav = new QHBoxLayout;
    nav->setContentsMargins(4, 0, 4, 0);
    QPushButton* up = textButton(l10n.fmUp(), this);
    up->setObjectName(QStringLiteral("up"));
    connect(up, &QPushButton::clicked, this, [this] { controller_->up().detach(); });
    nav->addWidget(up);
    QPushButton* home = textButton(l10n.fmHomeFolder(), this);
    home->setObjectName(QStringLiteral("home"));
    connect(home, &QPushButton::clicked, this, [this] { controller_->openHome().detach(); });
    nav->addWidget(home);
    pathField_ = new QLineEdit(this);
    pathField_->setObjectName(QStringLiteral("path"));
    pathField_->setFont(monoFont(13));
    // A field with nothing but spaces opens nothing. The task is detached because a signal handler
    // can't await it.
    connect(pathField_, &QLineEdit::returnPressed, this, [this] {
        const QString path = pathField_->text().trimmed();
        if (!path.isEmpty()) controller_->open(path).detach();
    });
    nav->addWidget(pathField_, 1);
    layout->addLayout(nav);

    loadingLine_ = new QProgressBar(this);
    loadingLine_->setObjectName(QStringLiteral("loadingLine"));
    // A range of 0 to 0 makes the bar a busy indicator, as a listing has no known length.
    loadingLine_->setRange(0, 0);
    loadingLine_->setTextVisible(false);
    loadingLine_->setFixedHeight(3);
    // The holder keeps its three pixels while the bar inside is hidden, so the rows do not jump
    // each time loading starts or ends.
    auto* lineHolder = new QWidget(this);
    lineHolder->setFixedHeight(3);
    auto* lineLayout = new QVBoxLayout(lineHolder);
    lineLayout->setContentsMargins(0, 0, 0, 0);
    lineLayout->addWidget(loadingLine_);
    layout->addWidget(lineHolder);

    list_ = new FileListView(this, controller_, options_.server, this);
    layout->addWidget(list_, 1);
}

// The icons are drawn in theme colours at the current pixel ratio, so they are fixed images.
// changeEvent() calls this again when the palette or style changes; otherwise they would keep the
// old colours.
void FilePanel::paintIcons() {
    kindIcon_->setPixmap(fileIconPixmap(options_.server ? FileIcon::server : FileIcon::computer, 20,
                                        toneColor(Tone::onSurfaceVariant), devicePixelRatioF()));
    send_->setIcon(fileIcon(options_.server ? FileIcon::download : FileIcon::upload, toneColor(Tone::primary)));
}

void FilePanel::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) paintIcons();
}

void FilePanel::sync() {
    // Text being typed is left alone while the field has focus. An emptied field is filled again
    // even then.
    if (!pathField_->hasFocus() || pathField_->text().isEmpty()) pathField_->setText(controller_->path());
    loadingLine_->setVisible(controller_->loading());
    send_->setEnabled(!controller_->selected().isEmpty());
    const bool empty = controller_->entries().empty();
    // A message replaces the rows only when there are none: the error first, then "empty folder"
    // once loading is over. With rows present, or while an empty listing still loads, the last
    // branch clears the message, so a folder is not called empty too early.
    if (empty && controller_->error()) {
        list_->setMessage(texts().fmFileError(shownText(describeError(texts(), controller_->error()))), true);
    } else if (empty && !controller_->loading()) {
        list_->setMessage(texts().fmEmptyFolder(), false);
    } else {
        list_->setMessage(QString(), false);
    }
    list_->syncScroll();
}

// Finds double clicks itself from the row index and the clock. Clicks on row 3 at 0, 250 and 300
// ms select it, activate it and select it again, because activation resets lastTapIndex_ and the
// third click starts a new pair. A click on another row also starts a new pair.
void FilePanel::clickRow(int index, Qt::KeyboardModifiers modifiers) {
    const Clock::TimePoint now = clock_.now();
    if (lastTapIndex_ == index && now - lastTapTime_ < kDoubleClick) {
        lastTapIndex_.reset();
        activate(index);
        return;
    }
    lastTapIndex_ = index;
    lastTapTime_ = now;
    controller_->select(index, modifiers & Qt::ShiftModifier, modifiers & (Qt::ControlModifier | Qt::MetaModifier));
    // Focus also leaves the path field here, so the next sync() may write the controller's path
    // into it again.
    list_->setFocus(Qt::MouseFocusReason);
}

void FilePanel::activate(int index) {
    const auto& entries = controller_->entries();
    // The index may come from an earlier state of the listing, so one out of range is ignored.
    if (index < 0 || index >= int(entries.size())) return;
    // A copy, so the path stays valid even if open() or onSend leads to a new listing.
    const FsEntry entry = entries[std::size_t(index)];
    if (entry.isDir) {
        controller_->open(entry.path).detach();
    } else if (options_.onSend) {
        options_.onSend({entry.path}, std::nullopt);
    }
}

void FilePanel::sendSelection() {
    QStringList paths;
    for (const FsEntry& entry : controller_->selection()) paths << entry.path;
    if (!paths.isEmpty() && options_.onSend) options_.onSend(paths, std::nullopt);
}

// Each branch includes its condition on the selection, so Delete with nothing selected, or F2 and
// Enter with two rows selected, fall through to false and stay unhandled.
bool FilePanel::handleKey(int key, Qt::KeyboardModifiers modifiers) {
    const std::vector<FsEntry> selection = controller_->selection();
    if (key == Qt::Key_Delete && !selection.empty()) {
        deleteSelection().detach();
    } else if (key == Qt::Key_F2 && selection.size() == 1) {
        renameEntry(selection.front()).detach();
    } else if ((key == Qt::Key_Return || key == Qt::Key_Enter) && selection.size() == 1) {
        // activate() takes a row index while the selection holds entries, so the row is looked up
        // again by its path.
        const auto& entries = controller_->entries();
        for (int index = 0; index < int(entries.size()); ++index)
            if (entries[std::size_t(index)].path == selection.front().path) activate(index);
    } else if (key == Qt::Key_Backspace) {
        controller_->up().detach();
    } else if (key == Qt::Key_F5) {
        controller_->refresh().detach();
    } else if (key == Qt::Key_A && (modifiers & (Qt::ControlModifier | Qt::MetaModifier))) {
        controller_->selectAll();
    } else {
        return false;
    }
    return true;
}

QMenu* FilePanel::contextMenu(std::optional<int> row) {
    const AppLocalizations& l10n = texts();
    std::optional<FsEntry> clicked;
    if (row) {
        // at() throws for a row outside the listing, so the caller must pass a current row or
        // none.
        clicked = controller_->entries().at(std::size_t(*row));
        // A click on an unselected row selects it before the selection is read below, so the menu
        // acts on the row under the pointer. A click inside a larger selection leaves that
        // selection whole.
        if (!controller_->isSelected(*clicked)) controller_->select(*row);
    }
    const std::vector<FsEntry> selection = controller_->selection();
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("panelMenu"));
    // The menu deletes itself when closed, so the caller shows it and must not delete it.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    if (clicked && clicked->isDir) {
        // Open, Rename and Permissions capture copies, so they keep their entry if the listing
        // changes while the menu is open. Send and Delete capture no entries and read the
        // selection when chosen.
        const QString path = clicked->path;
        menu->addAction(l10n.fmOpen(), this, [this, path] { controller_->open(path).detach(); });
    }
    if (!selection.empty()) menu->addAction(sendLabel(), this, [this] { sendSelection(); });
    if (selection.size() == 1) {
        const FsEntry only = selection.front();
        menu->addAction(l10n.fmRename(), this, [this, only] { renameEntry(only).detach(); });
        if (options_.server)
            menu->addAction(l10n.fmPermissions(), this, [this, only] { editPermissions(only).detach(); });
    }
    if (!selection.empty()) menu->addAction(l10n.deleteAction(), this, [this] { deleteSelection().detach(); });
    menu->addSeparator();
    menu->addAction(l10n.fmNewFolder(), this, [this] { newFolder().detach(); });
    menu->addAction(l10n.fmRefresh(), this, [this] { controller_->refresh().detach(); });
    return menu;
}

void FilePanel::startDrag(int row) {
    const auto& entries = controller_->entries();
    if (row < 0 || row >= int(entries.size())) return;
    const FsEntry& entry = entries[std::size_t(row)];
    QStringList paths;
    // Dragging a selected row takes the whole selection; dragging an unselected one takes that row
    // alone and leaves the selection as it is.
    if (controller_->isSelected(entry)) {
        for (const FsEntry& each : controller_->selection()) paths << each.path;
    } else {
        paths << entry.path;
    }
    // The controller goes along as the source, which acceptsDrag() compares with its own to refuse
    // a drop on the panel the drag came from.
    QMimeData* mime = router_->makeMime(controller_, paths);
    if (!options_.server) {
        // Local rows can also be dropped on the desktop's file manager.
        QList<QUrl> urls;
        for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
        mime->setUrls(urls);
    }
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    // One path shows its name, three paths show "3".
    drag->setPixmap(dragLabel(paths.size() == 1 ? shownText(Fs::basename(paths.front())) : QString::number(paths.size()),
                              font()));
    // exec() runs its own event loop until the drag ends, so the listing may change meanwhile.
    // Nothing read from it before is used afterwards.
    drag->exec(Qt::CopyAction);
}

// URLs that are not local files are skipped, so the result can be empty even when the data has
// URLs.
QStringList FilePanel::localPathsOf(const QMimeData* mime) {
    QStringList paths;
    if (!mime || !mime->hasUrls()) return paths;
    for (const QUrl& url : mime->urls()) {
        const QString path = url.isLocalFile() ? url.toLocalFile() : QString();
        if (!path.isEmpty()) paths << path;
    }
    return paths;
}

bool FilePanel::acceptsDrag(const QMimeData* mime) const {
    if (const std::optional<PanelDrag> drag = router_->dragOf(mime)) return drag->source && drag->source != controller_;
    // Drags of local rows carry file URLs too, so without this line one that the router no longer
    // knows would pass the next test as a drop from the system.
    if (mime && mime->hasFormat(DragRouter::mimeType())) return false;  // a stale drag of ours
    return options_.server && options_.onDropFromSystem && mime && mime->hasUrls();
}

void FilePanel::dragHover(const QMimeData* mime, std::optional<int> row) {
    QString folder;
    // A folder row becomes the target only for a drag the router knows; files from the system get
    // no target folder.
    if (row && router_->dragOf(mime)) {
        const FsEntry& entry = controller_->entries().at(std::size_t(*row));
        if (entry.isDir) folder = entry.path;
    }
    // Move events come in quick succession, so a repaint is requested only when the highlight or
    // the folder changes.
    const bool changed = !dropHover_ || folder != hoverFolder_;
    dropHover_ = true;
    hoverFolder_ = folder;
    if (changed) {
        update();
        list_->viewport()->update();
    }
}

void FilePanel::dragLeft() {
    dropHover_ = false;
    hoverFolder_.clear();
    update();
    list_->viewport()->update();
}

// Does not test the data itself, so callers check acceptsDrag() first, as dropEvent() does.
// dragHover() works out the folder for the final row, and it must be copied before dragLeft()
// clears it. A drop on a file row or empty space leaves it empty, and the router then gets no
// folder.
void FilePanel::dropped(const QMimeData* mime, std::optional<int> row) {
    dragHover(mime, row);
    const QString folder = hoverFolder_;
    dragLeft();
    if (const std::optional<PanelDrag> drag = router_->dragOf(mime)) {
        router_->drop(*drag, folder.isEmpty() ? std::nullopt : std::optional<QString>(folder));
        return;
    }
    const QStringList paths = localPathsOf(mime);
    if (!paths.isEmpty() && options_.onDropFromSystem) options_.onDropFromSystem(paths);
}

void FilePanel::dragEnterEvent(QDragEnterEvent* event) {
    if (!acceptsDrag(event->mimeData())) return event->ignore();
    dragHover(event->mimeData(), std::nullopt);
    event->acceptProposedAction();
}

// The highlight was set on entering and no row is involved here, so accepting the move is enough.
void FilePanel::dragMoveEvent(QDragMoveEvent* event) {
    if (!acceptsDrag(event->mimeData())) return event->ignore();
    event->acceptProposedAction();
}

void FilePanel::dragLeaveEvent(QDragLeaveEvent*) {
    dragLeft();
}

void FilePanel::dropEvent(QDropEvent* event) {
    if (!acceptsDrag(event->mimeData())) return event->ignore();
    event->acceptProposedAction();
    dropped(event->mimeData(), std::nullopt);
}

void FilePanel::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorScheme& scheme = currentColorScheme();
    const qreal width = dropHover_ ? 2.0 : 1.0;
    painter.setPen(QPen(dropHover_ ? scheme.primary : scheme.outlineVariant, width));
    painter.setBrush(Qt::NoBrush);
    // The inset is half the pen width, 1 pixel when highlighted and 0.5 otherwise, which keeps the
    // whole stroke inside the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2), 10, 10);
}

// ---- guarded file actions --------------------------------------------------------------

Task<void> FilePanel::guarded(QPointer<FilePanel> self, Task<void> action) {
    // co_await is not allowed inside a catch block, so the exception is kept and dealt with after
    // it.
    std::exception_ptr failure;
    try {
        co_await action;
    } catch (...) {
        failure = std::current_exception();
    }
    // The panel may have been destroyed while the action ran; its error is then dropped, as there
    // is nowhere to show it.
    if (!self) co_return;
    if (failure) showSnackBar(self, texts().fmFileError(shownText(describeError(texts(), failure))));
    // Runs after a failure too, because an action such as deleting several entries may have done
    // part of its work.
    co_await self->controller_->refresh();
}

// Not a coroutine itself: it makes the QPointer while the panel surely exists, and the static
// coroutine then never touches `this` after a suspension.
Task<void> FilePanel::renameEntry(FsEntry entry) {
    return renameWith(QPointer<FilePanel>(this), std::move(entry));
}

Task<void> FilePanel::renameWith(QPointer<FilePanel> self, FsEntry entry) {
    const std::optional<QString> name = co_await askName(self.data(), texts().fmRename(), entry.name);
    // The panel is tested first because the dialog may have outlasted it. No name, an empty,
    // unsafe or unchanged one ends the action without a message or a refresh.
    if (!self || !name || name->isEmpty() || !Fs::isSafeName(*name) || *name == entry.name) co_return;
    // The shared pointer keeps the file system alive until the rename ends, even if the panel goes
    // away.
    const std::shared_ptr<Fs> fs = self->controller_->fs();
    co_await guarded(self, fs->rename(entry.path, Fs::join(self->controller_->path(), *name)));
}

Task<void> FilePanel::newFolder() {
    return newFolderWith(QPointer<FilePanel>(this));
}

Task<void> FilePanel::newFolderWith(QPointer<FilePanel> self) {
    const std::optional<QString> name = co_await askName(self.data(), texts().fmNewFolder(), QString());
    // Whether the name is already taken is not tested here; an error thrown by mkdir() is shown by
    // guarded().
    if (!self || !name || name->isEmpty() || !Fs::isSafeName(*name)) co_return;
    const std::shared_ptr<Fs> fs = self->controller_->fs();
    co_await guarded(self, fs->mkdir(Fs::join(self->controller_->path(), *name)));
}

// The selection is taken now, so the entries named in the question are the ones removed, whatever
// is selected meanwhile.
Task<void> FilePanel::deleteSelection() {
    return deleteWith(QPointer<FilePanel>(this), controller_->selection());
}

namespace {

// One after another; the first failure stops the rest.
Task<void> removeAll(std::shared_ptr<Fs> fs, std::vector<FsEntry> entries) {
    // Both parameters are taken by value and so live in the coroutine while it is suspended. If
    // the second of three removals throws, the first entry is already gone and the third is
    // untouched.
    for (const FsEntry& entry : entries) co_await fs->remove(entry.path);
}

}  // namespace

Task<void> FilePanel::deleteWith(QPointer<FilePanel> self, std::vector<FsEntry> entries) {
    if (entries.empty()) co_return;
    const bool yes = co_await askDeleteEntries(self.data(), entries);
    if (!self || !yes) co_return;
    co_await guarded(self, removeAll(self->controller_->fs(), std::move(entries)));
}

Task<void> FilePanel::editPermissions(FsEntry entry) {
    return chmodWith(QPointer<FilePanel>(this), std::move(entry));
}

Task<void> FilePanel::chmodWith(QPointer<FilePanel> self, FsEntry entry) {
    const std::optional<int> mode = co_await askPermissions(self.data(), entry);
    // This tests whether a mode was given, not its value, so mode 0 is applied like another.
    if (!self || !mode) co_return;
    const std::shared_ptr<Fs> fs = self->controller_->fs();
    co_await guarded(self, fs->chmod(entry.path, *mode));
}

}  // namespace ostrel
