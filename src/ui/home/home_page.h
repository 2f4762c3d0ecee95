#pragma once

// The first page: the saved servers, or the empty state when there are none, and a notice
// when damaged data files were set aside at start.

#include <QPointer>
#include <QWidget>

class QLabel;
class QListWidget;
class QFrame;
class QStackedWidget;
class QPushButton;

namespace ostrel {

class AppState;

class HomePage : public QWidget {
    Q_OBJECT

public:
    explicit HomePage(AppState& state, QWidget* parent = nullptr);

    // Fills the page again from the state and the texts in effect.
    void rebuild();

private:
    QWidget* buildEmptyState();
    void fillHostList();

    AppState& state_;
    bool noticeDismissed_ = false;
    QFrame* notice_ = nullptr;
    QLabel* noticeText_ = nullptr;
    QStackedWidget* content_ = nullptr;
    QListWidget* hostList_ = nullptr;
    QWidget* emptyState_ = nullptr;
    QLabel* emptyIcon_ = nullptr;
    QLabel* emptyHeading_ = nullptr;
    QLabel* emptyText_ = nullptr;
    QPushButton* dismissButton_ = nullptr;
};

}  // namespace ostrel
