#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QStringList>

#include "core/files/fs.h"
#include "support/test_support.h"

namespace ostrel::test {

inline QStringList namesOf(const std::vector<FsEntry>& entries) {
    QStringList names;
    for (const FsEntry& entry : entries) names << entry.name;
    return names;
}

inline const FsEntry* findEntry(const std::vector<FsEntry>& entries, const QString& name) {
    for (const FsEntry& entry : entries)
        if (entry.name == name) return &entry;
    return nullptr;
}

inline void makeDir(const QString& path) {
    ASSERT_TRUE(QDir().mkpath(path)) << path.toStdString();
}

inline void makeLink(const QString& target, const QString& link) {
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0)
        << link.toStdString();
}

inline void setMode(const QString& path, int mode) {
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(mode)), 0);
}

// Bytes that differ from place to place, so a shifted or partial copy shows.
inline std::string patterned(std::size_t size, unsigned seed = 1) {
    std::string bytes(size, '\0');
    unsigned state = seed * 2654435761u + 1;
    for (auto& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<char>(state >> 16);
    }
    return bytes;
}

// The names in a folder (hidden ones included), sorted.
inline QStringList folderNames(const QString& path) {
    QStringList names = QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

// Sets a limit for one test and puts the old value back.
template <class T>
class ScopedLimit {
public:
    ScopedLimit(T& limit, T value) : limit_(limit), saved_(limit) { limit_ = value; }
    ~ScopedLimit() { limit_ = saved_; }
    ScopedLimit(const ScopedLimit&) = delete;
    ScopedLimit& operator=(const ScopedLimit&) = delete;

private:
    T& limit_;
    T saved_;
};

}  // namespace ostrel::test
