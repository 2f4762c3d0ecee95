/*
 * Declares a foldable section whose owner fills `bodyLayout()` and listens to `expandedChanged`.
 */
#pragma once

#include <QWidget>

#include "ui/kit/labels.h"
#include "ui/kit/list_tile.h"

class QVBoxLayout;

namespace ostrel {

// A row that folds a section open and shut.
class ExpansionTile : public QWidget {
    Q_OBJECT

public:
    explicit ExpansionTile(const QString& title, const QString& subtitle = {},
                           QWidget* parent = nullptr);
    void setExpanded(bool expanded);
    bool isExpanded() const { return expanded_; }
    ListTile* header() const { return header_; }
    QVBoxLayout* bodyLayout() const { return bodyLayout_; }

Q_SIGNALS:
    // Emitted after the body and chevron have changed, and only on a real change, whether by click
    // or by call.
    void expandedChanged(bool expanded);

private:
    ListTile* header_;
    IconLabel* chevron_;
    QWidget* body_;
    QVBoxLayout* bodyLayout_;
    bool expanded_ = false;
};

}  // namespace ostrel
