#pragma once

#include <QWidget>

#include "ui/kit/icons.h"
#include "ui/kit/style.h"

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace ostrel {

// A list row: leading icon, title, subtitle lines, trailing widget. A clickable row shows
// hover and press states, takes keyboard focus and answers Enter and Space.
class ListTile : public QWidget {
    Q_OBJECT

public:
    explicit ListTile(QWidget* parent = nullptr);

    void setLeadingIcon(IconKind kind, Tone tone = Tone::onSurfaceVariant);
    void setLeading(QWidget* widget);
    void setTitle(const QString& title);
    // A word-wrapped subtitle; hidden while empty.
    void setSubtitle(const QString& subtitle);
    void setTrailing(QWidget* widget);
    void setClickable(bool clickable);
    bool isClickable() const { return clickable_; }

    QLabel* titleLabel() const { return title_; }
    QLabel* subtitleLabel() const { return subtitle_; }
    // The column of title and subtitle, for further lines.
    QVBoxLayout* textColumn() const { return textColumn_; }
    // The room above and below the texts. Left and right keep enough room that the focus
    // ring, drawn along the row's edge, never touches the text.
    void setVerticalPadding(int padding);

Q_SIGNALS:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QHBoxLayout* row_;
    QWidget* leading_ = nullptr;
    QVBoxLayout* textColumn_;
    QLabel* title_;
    QLabel* subtitle_;
    QWidget* trailing_ = nullptr;
    bool clickable_ = false;
    bool hovered_ = false;
    bool pressed_ = false;
};

}  // namespace ostrel
