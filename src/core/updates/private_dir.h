#pragma once

// Folders for downloads that nobody else can touch. The system's temporary folder is shared
// with every user: a name there can be taken first, or be a link to somewhere else. So a
// folder is always made fresh under a random name (mode 700), checked with lstat to be a real
// folder of ours, and files go into it under names of ours, created exclusively and never
// through a link.

#include <QString>

namespace ostrel {

// A new folder `root`/`prefix`XXXXXX of mode 700; throws FileError.
QString makePrivateDir(const QString& root, const QString& prefix);
// Whether `path` is a real folder (not a link) owned by this user with mode 700.
bool isPrivateDir(const QString& path);
// Creates `dir`/`name` exclusively (mode 600, never through a link) and gives its open
// descriptor; throws FileError.
int createPrivateFile(const QString& dir, const QString& name);
// Removes `path` with its contents when it is a real folder (not a link) owned by this user;
// links inside are removed, never followed. Ignores errors.
void removeOwnDir(const QString& path);

}  // namespace ostrel
