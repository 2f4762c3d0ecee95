#pragma once

#include <QAbstractButton>

#include "ui/kit/list_tile.h"

class QHBoxLayout;

namespace ostrel {

// An on/off switch. With interceptTurnOn set, a click that would turn it on emits
// turnOnRequested instead, and the owner decides (after a question, say).
class Switch : public QAbstractButton {
    Q_OBJECT

public:
    explicit Switch(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    void setInterceptTurnOn(bool intercept) { interceptTurnOn_ = intercept; }

Q_SIGNALS:
    void turnOnRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void nextCheckState() override;

private:
    bool interceptTurnOn_ = false;
};

// A row with a title, a subtitle and a switch; a click anywhere on it flips the switch.
class SwitchTile : public ListTile {
    Q_OBJECT

public:
    explicit SwitchTile(const QString& title, const QString& subtitle = {},
                        QWidget* parent = nullptr);
    Switch* control() const { return switch_; }
    // A widget between the texts and the switch (a help button, say).
    void addExtra(QWidget* widget);

private:
    Switch* switch_;
    QHBoxLayout* trailingRow_;
};

}  // namespace ostrel
