#pragma once

// Checks made before paths are handed to the transfer queue.

#include <QString>
#include <QStringList>
#include <optional>

#include "core/files/fs.h"

namespace ostrel {

// The first of `paths` that `intoDir` is, or lies inside, when both sides are one file
// system: copying a folder into itself would never end. Nothing when all may go.
std::optional<QString> folderIntoItself(const Fs& from, const Fs& to, const QStringList& paths,
                                        const QString& intoDir);

}  // namespace ostrel
