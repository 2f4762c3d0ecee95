/*
 * Finds the first path whose copy would land in itself by comparing cleaned paths as text, without
 * following links.
 */
#include "core/files/transfer_request.h"

#include <QDir>

namespace ostrel {

namespace {

// Without "." and ".." steps and doubled or trailing slashes, so that prefixes compare.
QString tidy(const QString& path) {
    QString clean = QDir::cleanPath(path);
    if (clean.size() > 1 && clean.endsWith(u'/')) clean.chop(1);
    return clean;
}

}  // namespace

std::optional<QString> folderIntoItself(const Fs& from, const Fs& to, const QStringList& paths,
                                        const QString& intoDir) {
    if (!from.sameSystem(to)) return std::nullopt;
    const QString into = tidy(intoDir);
    for (const QString& path : paths) {
        const QString source = tidy(path);
        // An empty path would give the prefix "/" and match every absolute target.
        if (source.isEmpty()) continue;
        // The slash keeps siblings apart: "/a/b" contains "/a/b/c" but not "/a/bc".
        const QString prefix = source.endsWith(u'/') ? source : source + u'/';
        if (into == source || into.startsWith(prefix)) return path;
    }
    return std::nullopt;
}

}  // namespace ostrel
