#pragma once

// One panel of the file manager: header (kind, title, send, new folder, refresh), the path
// with "Up" and "Home folder", a thin line while listing, and the rows. Clicks, keys, the
// context menu, drags and drops all end in its controller, the transfer request or one of
// the guarded file actions (errors shown briefly, then the folder refreshed).

#include <QFrame>
#include <QPointer>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>

#include "core/async/clock.h"
#include "core/async/task.h"
#include "core/files/fs.h"

class QLabel;
class QLineEdit;
class QMenu;
class QMimeData;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace ostrel {

class DragRouter;
class FileListView;
class IconButton;
class PanelController;

class FilePanel : public QFrame {
    Q_OBJECT

public:
    struct Options {
        QString title;
        bool server = false;
        // Sends paths from this panel into a folder of the other one (nothing: its current).
        std::function<void(QStringList paths, std::optional<QString> intoDir)> onSend;
        // Server panel only: local paths dropped from the system's file manager.
        std::function<void(QStringList paths)> onDropFromSystem;
    };

    FilePanel(PanelController* controller, DragRouter* router, Options options, Clock& clock = Clock::system(),
              QWidget* parent = nullptr);

    PanelController* controller() const { return controller_; }
    FileListView* list() const { return list_; }
    QLineEdit* pathField() const { return pathField_; }
    bool isServer() const { return options_.server; }
    QString sendLabel() const;
    // Whether a drag (ours from the other panel, or the system's) hovers over the panel.
    bool dropHighlighted() const { return dropHover_; }
    const QString& hoverFolder() const { return hoverFolder_; }

    // A click on a row as the list delivers it (the double-click rule applies).
    void clickRow(int index, Qt::KeyboardModifiers modifiers);
    void activate(int index);
    // Keys of the panel; false for any other key.
    bool handleKey(int key, Qt::KeyboardModifiers modifiers);
    // The context menu for a secondary click on `row` (or empty space), not yet shown.
    QMenu* contextMenu(std::optional<int> row);
    void sendSelection();
    void startDrag(int row);

    // Drops on the panel (intoRow: a folder row under the pointer).
    bool acceptsDrag(const QMimeData* mime) const;
    void dragHover(const QMimeData* mime, std::optional<int> row);
    void dragLeft();
    void dropped(const QMimeData* mime, std::optional<int> row);

    // The guarded file actions.
    Task<void> renameEntry(FsEntry entry);
    Task<void> newFolder();
    Task<void> deleteSelection();
    Task<void> editPermissions(FsEntry entry);

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void build();
    void sync();
    void paintIcons();
    static Task<void> guarded(QPointer<FilePanel> self, Task<void> action);
    static Task<void> renameWith(QPointer<FilePanel> self, FsEntry entry);
    static Task<void> newFolderWith(QPointer<FilePanel> self);
    static Task<void> deleteWith(QPointer<FilePanel> self, std::vector<FsEntry> entries);
    static Task<void> chmodWith(QPointer<FilePanel> self, FsEntry entry);
    static QStringList localPathsOf(const QMimeData* mime);

    PanelController* controller_;
    DragRouter* router_;
    Options options_;
    Clock& clock_;
    QToolButton* send_ = nullptr;
    QLineEdit* pathField_ = nullptr;
    QProgressBar* loadingLine_ = nullptr;
    FileListView* list_ = nullptr;
    std::optional<int> lastTapIndex_;
    Clock::TimePoint lastTapTime_{};
    QLabel* kindIcon_ = nullptr;
    bool dropHover_ = false;
    QString hoverFolder_;
};

}  // namespace ostrel
