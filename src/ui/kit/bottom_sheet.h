#pragma once

// A modal bottom sheet: a panel with a drag handle that rises from the bottom of the window
// over a dimmed page, sized to its content and scrolling when that is taller than the
// window allows. A click on the dimmed page, Escape, or dragging the handle down closes it
// with no result; its entries close it with a result word.

#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

#include "core/async/task.h"
#include "ui/kit/icons.h"

class QFrame;
class QScrollArea;
class QVBoxLayout;

namespace ostrel {

class ListTile;

class BottomSheet : public QWidget {
    Q_OBJECT

public:
    // Covers the window of `context`.
    explicit BottomSheet(QWidget* context);

    QVBoxLayout* contentLayout() const { return contentLayout_; }
    // A row that closes the sheet with `result`.
    ListTile* addEntry(IconKind icon, const QString& title, const QString& subtitle,
                       const QString& result);

    // Shows the sheet; finishes with the result word, or nothing when it was dismissed.
    // The sheet deletes itself once closed.
    Task<std::optional<QString>> run();
    void finish(std::optional<QString> result);

    QFrame* panel() const { return panel_; }
    // Sizes the panel again after its content changed height.
    void fitContent() { placePanel(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void placePanel(int dragOffset = 0);

    QFrame* panel_;
    QWidget* handle_;
    QScrollArea* scroll_;
    QVBoxLayout* contentLayout_;
    Promise<std::optional<QString>> result_;
    std::optional<int> dragStartY_;
    bool finished_ = false;
};

}  // namespace ostrel
