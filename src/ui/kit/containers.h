#pragma once

// Where content sits on a page: centred in a row, or in a plain scroll area.


class QScrollArea;
class QWidget;

namespace ostrel {

// `content` centred in a row, at most `maxWidth` wide.
QWidget* centered(QWidget* content, int maxWidth, QWidget* parent);
// A scroll area without frame or background of its own, resizing its content.
QScrollArea* plainScrollArea(QWidget* content, QWidget* parent);

}  // namespace ostrel
