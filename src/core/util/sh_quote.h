#pragma once

#include <QString>

namespace ostrel {

// One single-quoted shell word that sh reads back as exactly `text` (and, as long as it holds
// no backslash or "!", fish and csh too).
QString shQuote(const QString& text);

}  // namespace ostrel
