#pragma once

// The data folder holds host lists, key lists and possibly secrets: only its owner may read
// it. Folders are made 0700 and files 0600; what an older version left readable to others is
// tightened at start.

#include <QString>

namespace ostrel {

// Creates `folder` and any missing ancestors with mode 0700. False when it cannot be made.
bool makePrivateFolder(const QString& folder);

// Makes `folder` (created if missing) 0700 and takes the group and other bits off every
// regular file directly in it. Symbolic links are left alone. Errors are logged, not thrown:
// a folder that cannot be tightened still works.
void tightenDataFolder(const QString& folder);

}  // namespace ostrel
