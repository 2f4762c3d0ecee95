#pragma once

// The key bar editor: which keys the bar shows, in which order, on one or two rows. It holds
// nothing of its own: every change goes to the settings at once, and it shows the settings
// again whenever they change.

#include <QAbstractButton>
#include <functional>
#include <QStringList>
#include <QWidget>

#include "ui/kit/navigator.h"

class QLabel;

namespace ostrel {

class AppState;
class FlowLayout;
class SwitchTile;
class TitleBar;

// The bar's keys, one row each, reordered by dragging a row (or Alt+Up and Alt+Down on a
// focused row) and removed with its ✕.
class KeyBarList : public QWidget {
    Q_OBJECT

public:
    static constexpr int kRowHeight = 48;
    static constexpr int kRowGap = 4;

    explicit KeyBarList(QWidget* parent = nullptr);
    // Shows `ids`; `focusRow` gets the keyboard focus when it is a row.
    void setKeys(const QStringList& ids, int focusRow = -1);
    QWidget* row(int index) const { return rows_.value(index); }
    int rowCount() const { return static_cast<int>(rows_.size()); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

Q_SIGNALS:
    void moveRequested(int from, int to);
    void removeRequested(int index);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int rowAt(QPoint pos) const;
    int dropIndex() const;
    void placeRows();

    QList<QWidget*> rows_;
    int pressed_ = -1;    // the row the button went down on
    QPoint pressPos_;
    bool dragging_ = false;
    int dragOffset_ = 0;  // how far the lifted row has moved down
};

// A chip of the "Add key" wrap: the key's label in monospace.
class KeyChip : public QAbstractButton {
    Q_OBJECT

public:
    KeyChip(const QString& id, const QString& label, QWidget* parent = nullptr);
    const QString& id() const { return id_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString id_;
    bool hovered_ = false;
};

class KeyBarEditor : public Page {
    Q_OBJECT

public:
    explicit KeyBarEditor(AppState& state, QWidget* parent = nullptr);

    KeyBarList* keyList() const { return list_; }
    // The chips shown, in table order.
    QList<KeyChip*> chips() const;

private:
    void refresh();
    void change(const std::function<void(QStringList&)>& edit, int focusRow = -1);

    AppState& state_;
    SwitchTile* twoRows_;
    KeyBarList* list_;
    QLabel* addHeading_;
    QWidget* chipArea_;
    FlowLayout* chipLayout_;
    int focusRow_ = -1;
};

}  // namespace ostrel
