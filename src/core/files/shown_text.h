#pragma once

// Text from a server or a file (names, error messages) made safe to show: control and
// bidirectional formatting characters are written out as escapes ("\x1b", "\u202e"), so
// nothing invisible hides in a name and nothing reorders the row it stands in.

#include <QString>

namespace ostrel {

QString shownText(const QString& text);

}  // namespace ostrel
