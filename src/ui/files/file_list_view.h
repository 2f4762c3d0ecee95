#pragma once

// The rows of one panel, painted from its controller (a listing of ten thousand entries
// costs no widgets): icon, name (" →" for a link), size, modification time and, on the
// server, the permission text. Server text is shown escaped and always left to right.

#include <QAbstractScrollArea>
#include <QPoint>
#include <optional>

namespace ostrel {

class FilePanel;
class PanelController;

class FileListView : public QAbstractScrollArea {
    Q_OBJECT

public:
    FileListView(FilePanel* panel, PanelController* controller, bool showMode, QWidget* parent = nullptr);

    static constexpr int kRowHeight = 28;
    // The row at a point of the viewport, or nothing.
    std::optional<int> rowAt(QPoint pos) const;
    // Where a row is in the viewport.
    QRect rowRect(int index) const;
    // The text a row shows in its name column.
    QString nameText(int index) const;
    void syncScroll();
    // Text shown in place of the rows ("Empty folder", an error); empty for none. The list
    // stays, so the panel's keys keep working.
    void setMessage(const QString& text, bool error);
    const QString& message() const { return message_; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    FilePanel* panel_;
    PanelController* controller_;
    bool showMode_;
    QString message_;
    bool messageIsError_ = false;
    std::optional<int> pressRow_;
    QPoint pressPos_;
    // A plain press on a selected row selects it alone only on release, so that the whole
    // selection can be dragged.
    bool selectOnRelease_ = false;
};

}  // namespace ostrel
