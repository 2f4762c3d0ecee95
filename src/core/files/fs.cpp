/*
 * Path, sorting and display helpers shared by the file systems. They work on strings and entries
 * alone and never touch a disk.
 */
#include "core/files/fs.h"

#include <algorithm>

namespace ostrel {

namespace {
// A lone "/" is kept, so "///" becomes "/" and the root never turns into an empty string.
QString withoutTrailingSlashes(QString path) {
    while (path.size() > 1 && path.endsWith(u'/')) path.chop(1);
    return path;
}
}  // namespace

// "/a/b/" gives "b", a name without a slash gives itself, and "/" gives an empty string.
QString Fs::basename(const QString& path) {
    const QString trimmed = withoutTrailingSlashes(path);
    const qsizetype slash = trimmed.lastIndexOf(u'/');
    return slash < 0 ? trimmed : trimmed.mid(slash + 1);
}

QString Fs::parent(const QString& path) {
    const QString trimmed = withoutTrailingSlashes(path);
    const qsizetype slash = trimmed.lastIndexOf(u'/');
    // A bare name has no parent to cut to and comes back unchanged; "/" is its own parent.
    if (slash < 0) return trimmed;
    if (slash == 0) return QStringLiteral("/");
    return trimmed.left(slash);
}

QString Fs::join(const QString& folder, const QString& name) {
    if (folder.endsWith(u'/')) return folder + name;
    return folder + u'/' + name;
}

bool Fs::isSafeName(const QString& name) {
    if (name.isEmpty() || name == QStringLiteral(".") || name == QStringLiteral("..")) return false;
    return !name.contains(u'/') && !name.contains(QChar(0));
}

int Fs::order(const FsEntry& a, const FsEntry& b) {
    if (a.isDir != b.isDir) return a.isDir ? -1 : 1;
    const QString left = a.name.toLower();
    const QString right = b.name.toLower();
    // Code unit by code unit, as QString's own comparison does.
    return QString::compare(left, right, Qt::CaseSensitive);
}

void sortEntries(std::vector<FsEntry>& entries) {
    // The same order as Fs::order, with each name lowered once instead of at every
    // comparison: a folder of ten thousand names sorts in a few milliseconds.
    struct Key {
        bool isFile;
        QString lowered;
        std::size_t index;
    };
    std::vector<Key> keys;
    keys.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) keys.push_back({!entries[i].isDir, entries[i].name.toLower(), i});
    std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        // Reached when one is a folder and one a file: `a` goes first exactly when `b` is the
        // file.
        if (a.isFile != b.isFile) return b.isFile;
        return QString::compare(a.lowered, b.lowered, Qt::CaseSensitive) < 0;
    });
    std::vector<FsEntry> sorted;
    sorted.reserve(entries.size());
    // Each index occurs once in the keys, so no entry is moved from twice.
    for (const Key& key : keys) sorted.push_back(std::move(entries[key.index]));
    entries = std::move(sorted);
}

QString formatSize(qint64 bytes) {
    static const char* const units[] = {"B", "KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    // 1536 is divided once and gives "1.5 KB". The limit of 4 keeps `unit` inside the table, so
    // larger values stay in TB.
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    const QString number = unit == 0 ? QString::number(value, 'f', 0) : QString::number(value, 'f', 1);
    return number + u' ' + QLatin1String(units[unit]);
}

QString formatMode(std::optional<int> mode) {
    if (!mode) return {};
    static const char letters[] = "rwxrwxrwx";
    QString text;
    // Bit 8 pairs with letters[0] and bit 0 with letters[8]: 0754 gives "rwxr-xr--".
    for (int bit = 8; bit >= 0; --bit) text += (*mode & (1 << bit)) ? QChar(letters[8 - bit]) : u'-';
    return text;
}

}  // namespace ostrel
