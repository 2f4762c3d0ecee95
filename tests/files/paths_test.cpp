// The path functions, the listing order and the two formatters.

#include <gtest/gtest.h>

#include "core/files/fs.h"
#include "support/test_support.h"

using namespace ostrel;

// Checks the path functions of Fs, the listing order and the two formatters against tables of
// input and expected result. Paths are treated purely as text, so no case needs a file on disk or
// a running task.
TEST(FsPaths, BasenameAndParent) {
    struct Case {
        QString path, basename, parent;
    };
    // Trailing slashes are dropped before the split, so a/b// gives b and a. The root, a bare name
    // and the empty string are their own parents, so a loop that climbs with parent() has to stop
    // once the path no longer changes.
    const Case cases[] = {
        {"/", "", "/"},
        {"/srv/data/", "data", "/srv"},
        {"/srv/data", "data", "/srv"},
        {"/srv", "srv", "/"},
        {"a/b//", "b", "a"},
        {"file", "file", "file"},
        {"//", "", "/"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Fs::basename(c.path), c.basename) << c.path.toStdString();
        EXPECT_EQ(Fs::parent(c.path), c.parent) << c.path.toStdString();
    }
}

TEST(FsPaths, Join) {
    struct Case {
        QString folder, name, path;
    };
    // A slash is added only where the folder doesn't end in one, and an empty folder joins like
    // the root.
    const Case cases[] = {
        {"/", "x", "/x"},
        {"/srv", "x", "/srv/x"},
        {"/srv/", "x", "/srv/x"},
        {"", "x", "/x"},
    };
    for (const Case& c : cases) EXPECT_EQ(Fs::join(c.folder, c.name), c.path) << c.folder.toStdString();
}

TEST(FsPaths, SafeNames) {
    // A NUL would end the name early in any C call that receives it.
    const QString nul = QStringLiteral("a") + QChar(0) + QStringLiteral("b");
    for (const QString& name : {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("a/b"), nul,
                                QStringLiteral("/")})
        EXPECT_FALSE(Fs::isSafeName(name)) << name.toStdString();
    // Only the exact names "." and ".." are refused, not every name that starts with a dot.
    for (const QString& name : {QStringLiteral("..."), QStringLiteral(".hidden"), QStringLiteral("a b"),
                                QStringLiteral("-rf"), QStringLiteral("zażółć")})
        EXPECT_TRUE(Fs::isSafeName(name)) << name.toStdString();
}

TEST(FsPaths, OrderPutsFoldersFirstAndIgnoresCase) {
    auto entry = [](const char* name, bool isDir) {
        FsEntry e;
        e.name = QString::fromUtf8(name);
        e.isDir = isDir;
        return e;
    };
    std::vector<FsEntry> entries{entry("c", false), entry("B", false), entry("a", false),
                                 entry("zdir", true), entry("Adir", true)};
    sortEntries(entries);
    QStringList names;
    for (const auto& e : entries) names << e.name;
    EXPECT_EQ(names, QStringList({"Adir", "zdir", "a", "B", "c"}));
    // Names that differ only in case compare as equal, so order() alone doesn't tell them apart.
    EXPECT_EQ(Fs::order(entry("x", false), entry("X", false)), 0);
}

TEST(FsFormat, Sizes) {
    // Units step by 1024, and whole bytes show no decimal. TB is the largest unit:
    // 2251799813685248 / 1099511627776 gives 2048.0 TB.
    const std::pair<qint64, const char*> cases[] = {
        {0, "0 B"},           {1023, "1023 B"},      {1024, "1.0 KB"},
        {1536, "1.5 KB"},     {1048576, "1.0 MB"},   {1073741824LL, "1.0 GB"},
        {1099511627776LL, "1.0 TB"}, {2251799813685248LL, "2048.0 TB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(formatSize(bytes), QString::fromUtf8(text)) << bytes;
}

TEST(FsFormat, Modes) {
    // An unknown mode gives an empty text, while mode 0 is known and gives nine dashes.
    EXPECT_EQ(formatMode(std::nullopt), QString());
    EXPECT_EQ(formatMode(0), QStringLiteral("---------"));
    EXPECT_EQ(formatMode(0755), QStringLiteral("rwxr-xr-x"));
    EXPECT_EQ(formatMode(0640), QStringLiteral("rw-r-----"));
    EXPECT_EQ(formatMode(0777), QStringLiteral("rwxrwxrwx"));
}
