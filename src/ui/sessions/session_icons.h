#pragma once

// The icons only the sessions sheet uses, drawn in the style of the kit's icons.

#include <QLabel>
#include <QPixmap>

#include "ui/kit/style.h"

namespace ostrel {

enum class SessionIcon {
    handover,  // an arrow moving down onto a line
    restart,   // a circular arrow
    eye,
    people,    // two heads and shoulders
    bookmark,
    check,
    refresh,   // two arrows chasing round
};

QPixmap sessionIconPixmap(SessionIcon kind, int size, const QColor& color, qreal devicePixelRatio = 1.0);

// The icon at 24 px in a tone of the theme, redrawn when the theme changes.
class SessionIconLabel : public QLabel {
    Q_OBJECT

public:
    SessionIconLabel(SessionIcon kind, Tone tone, QWidget* parent = nullptr);
    SessionIcon kind() const { return kind_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void render();
    SessionIcon kind_;
    Tone tone_;
};

}  // namespace ostrel
