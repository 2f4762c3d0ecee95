#pragma once

// The checks of what the user types for the agent: a user name on the server and a session
// name (which may become a folder in the home directory).

#include <QString>

namespace ostrel {

// A letter or "_", then up to 31 letters, digits, "_", "." or "-", maybe ending in "$";
// letter case ignored.
bool isValidUserName(const QString& name);
// 1 to 32 letters, digits, ".", "_" or "-", not starting with "-", not exactly ten lower-case
// hexadecimal digits (the agent's own ids), and neither "." nor "..".
bool isValidSessionName(const QString& name);

}  // namespace ostrel
