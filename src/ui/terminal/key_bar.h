#pragma once

// The strip of keys under the terminal: the keys of the "barKeys" setting on one or two rows
// that scroll sideways, and the Ctrl and Alt latches shown as pressed while armed. It only
// reports presses; the terminal screen decides what they send.

#include <QAbstractButton>
#include <QFont>
#include <QFrame>
#include <QString>
#include <QStringList>

namespace ostrel {

class AppSettings;

// A key's label in monospace, `pixels` high; arrows and ⌫, drawn small by monospace fonts,
// a size larger.
QFont keyLabelFont(const QString& label, qreal pixels);

// One key of the bar: a rounded cap with its label in monospace.
class KeyCap : public QAbstractButton {
    Q_OBJECT

public:
    KeyCap(const QString& id, const QString& label, QWidget* parent = nullptr);
    const QString& id() const { return id_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void nextCheckState() override {}  // a latch shows the screen's state, not its own
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString id_;
    bool hovered_ = false;
};

class KeyBar : public QFrame {
    Q_OBJECT

public:
    static constexpr int kRowHeight = 44;

    explicit KeyBar(const AppSettings& settings, QWidget* parent = nullptr);

    // Builds the rows again from the settings.
    void rebuild();
    void setLatches(bool ctrl, bool alt);
    // The caps shown, row by row.
    const QList<KeyCap*>& caps() const { return caps_; }
    KeyCap* cap(const QString& id) const;
    int rowCount() const { return rows_; }

Q_SIGNALS:
    void pressed(const QString& id);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const AppSettings& settings_;
    QList<KeyCap*> caps_;
    QStringList shownIds_;
    int shownRows_ = 0;
    int rows_ = 0;
    bool ctrl_ = false;
    bool alt_ = false;
};

}  // namespace ostrel
