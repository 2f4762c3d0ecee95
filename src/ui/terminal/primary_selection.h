#pragma once

// The desktop's primary selection: the text selected last, pasted with the middle button.

#include <QString>

namespace ostrel {

// Publishes `text` as the primary selection. Where the platform has none, the application
// keeps it itself, so the middle button still pastes between its terminals.
void setPrimarySelection(const QString& text);
QString primarySelection();

}  // namespace ostrel
