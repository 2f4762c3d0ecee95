#pragma once

// Pasted text made safe to type into a terminal.

#include <QString>

namespace ostrel {

// Removes ESC and the other control characters except TAB, CR and LF (so a paste can neither
// end a bracketed paste early nor smuggle in escape sequences), and sends line ends as CR,
// the way the Enter key does: CR LF and a lone LF both become CR.
QString sanitizePaste(const QString& text);

}  // namespace ostrel
