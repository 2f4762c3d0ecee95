/*
 * Checks a secret store that keeps its names and values in one JSON object on disk. Operations are
 * asked for through tasks and seen both through the store and in the raw file, so the tests cover
 * order, content and file mode together. A file that cannot be understood makes each operation
 * fail and stays as it was.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/secrets/secret_store.h"
#include "support/test_support.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {
// Gives the permission bits without the file type, or -1 when stat fails, which no real mode can
// equal.
int fileMode(const QString& path) {
    struct stat info {};
    if (::stat(path.toLocal8Bit().constData(), &info) != 0) return -1;
    return info.st_mode & 0777;
}
}  // namespace

TEST(FileSecretStore, ReadRightAfterWriteSeesTheNewValue) {
    TempDir dir;
    const QString path = dir.file(QStringLiteral("secrets.json"));
    FileSecretStore store(path);
    // Neither write is waited for before the read is asked.
    Task<void> first = store.write(QStringLiteral("pw_a"), QStringLiteral("one"));
    Task<void> second = store.write(QStringLiteral("pw_b"), QStringLiteral("two"));
    // The read is asked last but waited for first, so it gives "two" only if it runs behind the
    // writes already queued.
    Task<std::optional<QString>> read = store.read(QStringLiteral("pw_b"));
    EXPECT_EQ(waitFor(read), QStringLiteral("two"));
    waitFor(first);
    waitFor(second);
    // Both names must be there: a second write that started from the content before the first
    // would have lost pw_a.
    EXPECT_EQ(readFile(path), R"({"pw_a":"one","pw_b":"two"})");
    EXPECT_EQ(fileMode(path), 0600);
}

TEST(FileSecretStore, OverwriteDeleteAndMissingNames) {
    TempDir dir;
    const QString path = dir.file(QStringLiteral("secrets.json"));
    FileSecretStore store(path);
    waitFor(store.write(QStringLiteral("a"), QStringLiteral("1")));
    waitFor(store.write(QStringLiteral("a"), QStringLiteral("2")));
    EXPECT_EQ(waitFor(store.read(QStringLiteral("a"))), QStringLiteral("2"));
    // A name that is not stored is an ordinary answer, nullopt, not an error.
    EXPECT_EQ(waitFor(store.read(QStringLiteral("b"))), std::nullopt);

    const std::string before = readFile(path);
    waitFor(store.remove(QStringLiteral("never-there")));  // rewrites the same content
    EXPECT_EQ(readFile(path), before);
    waitFor(store.remove(QStringLiteral("a")));
    // Taking out the last name leaves an empty object; the file itself stays.
    EXPECT_EQ(readFile(path), "{}");
    EXPECT_EQ(fileMode(path), 0600);
}

TEST(FileSecretStore, DamagedFileIsNeverReplaced) {
    TempDir dir;
    const QString path = dir.file(QStringLiteral("secrets.json"));
    // The first text is cut off, the second is sound JSON but an array where an object is needed.
    // Both must also stop write and remove, because a rewrite would lose whatever the file still
    // holds.
    for (const std::string& damaged : {std::string("{\"a\":"), std::string("[\"a\"]")}) {
        writeFile(path, damaged);
        FileSecretStore store(path);
        EXPECT_THROW(waitFor(store.read(QStringLiteral("a"))), FileError);
        EXPECT_THROW(waitFor(store.write(QStringLiteral("b"), QStringLiteral("x"))), FileError);
        EXPECT_THROW(waitFor(store.remove(QStringLiteral("a"))), FileError);
        EXPECT_EQ(readFile(path), damaged);
    }
}

TEST(FileSecretStore, ErrorsReachTheCaller) {
    TempDir dir;
    writeFile(dir.file(QStringLiteral("file")), "");
    // The path leads through a plain file, so the folder for secrets.json cannot be made.
    FileSecretStore store(dir.file(QStringLiteral("file/secrets.json")));
    EXPECT_THROW(waitFor(store.write(QStringLiteral("a"), QStringLiteral("1"))), FileError);
}

TEST(FileSecretStore, AFileOfManyNamesIsReadAndKept) {
    // One name a saved password or key: thousands of servers are more names than any
    // other object of ours has, and still a sound file.
    TempDir dir;
    const QString path = dir.file(QStringLiteral("secrets.json"));
    std::string text = "{";
    // The first entry opens without a comma and the later ones with one, giving
    // "pw_0":"x","pw_1":"x" and so on up to pw_19999.
    for (int i = 0; i < 20000; ++i) text += (i ? ",\"pw_" : "\"pw_") + std::to_string(i) + "\":\"x\"";
    writeFile(path, text + "}");
    FileSecretStore store(path);
    waitFor(store.verify());
    EXPECT_EQ(waitFor(store.read(QStringLiteral("pw_19999"))), QStringLiteral("x"));
    waitFor(store.write(QStringLiteral("pw_new"), QStringLiteral("y")));
    // Reading an old name after the write shows that the rewritten file still carries what was
    // there before.
    EXPECT_EQ(waitFor(store.read(QStringLiteral("pw_0"))), QStringLiteral("x"));
    EXPECT_EQ(waitFor(store.read(QStringLiteral("pw_new"))), QStringLiteral("y"));
}
