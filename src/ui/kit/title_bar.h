#pragma once

#include <QWidget>

#include "ui/kit/buttons.h"

class QHBoxLayout;
class QLabel;

namespace ostrel {

// The bar at the top of a page: a back button when the page can be left, the title, and
// actions at the right. Back asks the page (Page::mayLeave) before leaving it.
class TitleBar : public QWidget {
    Q_OBJECT

public:
    TitleBar(const QString& title, bool withBack, QWidget* parent = nullptr);
    void setTitle(const QString& title);
    void addAction(QWidget* action);
    QLabel* titleLabel() const { return title_; }
    IconButton* backButton() const { return back_; }

private:
    QLabel* title_;
    IconButton* back_ = nullptr;
    QHBoxLayout* actions_;
};

}  // namespace ostrel
