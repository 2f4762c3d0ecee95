#pragma once

// A short message at the bottom of the window that goes away by itself. One at a time: a
// new one replaces the one showing.

#include <QFrame>
#include <QString>
#include <chrono>

class QLabel;

namespace ostrel {

class SnackBar : public QFrame {
    Q_OBJECT

public:
    QString text() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend SnackBar* showSnackBar(QWidget*, const QString&, std::chrono::milliseconds);
    SnackBar(QWidget* window, const QString& text);
    void place();
    QLabel* label_;
};

// Shows `text` at the bottom of the window of `context` for `duration`.
SnackBar* showSnackBar(QWidget* context, const QString& text,
                       std::chrono::milliseconds duration = std::chrono::seconds(4));

}  // namespace ostrel
