/*
 * Tests saving JSON by atomic replacement and loading it back with fallbacks. Writes to one path
 * finish in call order, a failed one leaves the former file whole, and temporary files do not stay
 * behind. Loading tells missing, damaged and good files apart; a damaged file that could not be
 * copied aside also blocks later writes to its path, which ties the loader to the writer.
 * FileSizeLimit provokes write failures for as long as it is in scope.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QDir>
#include <QFileInfo>
#include <atomic>
#include <csignal>
#include <numeric>
#include <thread>

#include "core/async/all_of.h"
#include "core/diag/diag.h"
#include "core/storage/json_file.h"
#include "support/test_support.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Gives [0,1,...,count-1], so a different count means a different content and length.
Json numbers(int count) {
    Json list = Json::array();
    for (int i = 0; i < count; ++i) list.push_back(i);
    return list;
}

// Looks at dir itself, not below it, so the caller must name the folder that holds the written
// file.
QStringList leftoverTempFiles(const QString& dir) {
    return QDir(dir).entryList({QStringLiteral("*.tmp")}, QDir::Files);
}

}  // namespace

TEST(WriteJsonAtomic, OverlappingWritesLandInCallOrderAndReadersNeverSeeHalfAFile) {
    TempDir dir;
    const QString path = dir.file(QStringLiteral("sub/dir/hosts.json"));
    // Makes the folders and puts a whole file in place before the reader starts, so that it has
    // something to parse from its first pass.
    waitFor(writeJsonAtomic(path, numbers(1)));

    std::atomic<bool> done = false;
    std::atomic<int> badReads = 0;
    // Reads without pause on a second thread while the writes run; any moment with a half-written
    // file would fail to parse and be counted.
    std::thread reader([&] {
        while (!done) {
            const std::string text = readFile(path);
            if (!Json::accept(text)) ++badReads;
        }
    });

    std::vector<int> finished;
    std::vector<Task<void>> writes;
    Json value = numbers(2);
    for (int i = 0; i < 40; ++i) {
        // Sizes climb from 2 entries at i = 0 to 2 + 39 * 50 = 1952 at i = 39, so the final
        // content tells which write came last.
        value = numbers(2 + i * 50);
        writes.push_back(writeJsonAtomic(path, value));
        writes.back().onDone([&finished, i] { finished.push_back(i); });
    }
    value = numbers(3);  // changing the value after the call does not change what is written
    waitFor(allOf(std::move(writes)));
    // Lets completion callbacks that are still queued run before finished is compared.
    settle();
    // Must come before join, because the reader loops until it sees this flag.
    done = true;
    reader.join();

    std::vector<int> expected(40);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(finished, expected);
    EXPECT_EQ(readFile(path), dumpJson(numbers(2 + 39 * 50)));
    EXPECT_EQ(badReads.load(), 0);
    EXPECT_TRUE(leftoverTempFiles(QFileInfo(path).absolutePath()).isEmpty());
}

TEST(WriteJsonAtomic, FailedWriteKeepsThePreviousFileAndReportsToItsOwnCaller) {
    TempDir dir;
    const QString path = dir.file(QStringLiteral("hosts.json"));
    waitFor(writeJsonAtomic(path, numbers(3)));
    const std::string before = readFile(path);

    Task<void> tooBig;
    Task<void> small;
    {
        // With 64 bytes allowed, the 500 numbers (1,891 characters) cannot be written, while
        // [0,1,2,3] fits with its 9.
        FileSizeLimit limit(64);
        tooBig = writeJsonAtomic(path, numbers(500));
        EXPECT_THROW(waitFor(tooBig), FileError);
        EXPECT_EQ(readFile(path), before);
        small = writeJsonAtomic(path, numbers(4));  // the chain goes on after a failure
        EXPECT_NO_THROW(waitFor(small));
    }
    EXPECT_EQ(readFile(path), dumpJson(numbers(4)));
    EXPECT_TRUE(leftoverTempFiles(dir.path()).isEmpty());
}

TEST(WriteJsonAtomic, ReportsAFolderThatCannotBeMade) {
    TempDir dir;
    writeFile(dir.file(QStringLiteral("plain-file")), "x");
    Task<void> write =
        writeJsonAtomic(dir.file(QStringLiteral("plain-file/hosts.json")), numbers(1));
    try {
        waitFor(write);
        FAIL() << "the write should fail";
    } catch (const FileError& e) {
        // The message has to name the file, so that whoever reads it knows which save failed.
        EXPECT_TRUE(e.message().contains(QStringLiteral("hosts.json")))
            << e.message().toStdString();
    }
}

TEST(LoadDataFile, MissingDamagedAndGoodFiles) {
    TempDir dir;
    const QString path = dir.file(QStringLiteral("data.json"));
    // Takes the first element. In the loads below, 1 is the value for a missing file and 2 the one
    // for a damaged file, so the result shows which way was taken.
    auto parse = [](const Json& json) { return json.at(0).get<int>(); };

    auto missing = loadDataFile<int>(path, parse, 1, 2);
    EXPECT_EQ(missing.value, 1);
    EXPECT_FALSE(missing.setAsideAs);

    writeFile(path, "[7]");
    EXPECT_EQ(loadDataFile<int>(path, parse, 1, 2).value, 7);

    writeFile(path, "[7");
    auto damaged = loadDataFile<int>(path, parse, 1, 2);
    EXPECT_EQ(damaged.value, 2);
    ASSERT_TRUE(damaged.setAsideAs);
    EXPECT_TRUE(damaged.setAsideAs->startsWith(path + QStringLiteral(".damaged-")));
    // The copy keeps the broken bytes exactly, so that something can still be recovered by hand.
    EXPECT_EQ(readFile(*damaged.setAsideAs), "[7");
    EXPECT_EQ(readFile(path), "[7");  // left in place; the next save replaces it
}

TEST(LoadDataFile, DamagedFileThatCannotBeCopiedIsKeptAndNeverOverwritten) {
    TempDir dir;
    // The log instance is shared by the whole process; clearing it makes sure the message looked
    // for below comes from this test.
    Diag::instance().resetForTesting();
    const QString path = dir.file(QStringLiteral("hosts.json"));
    // 4,002 bytes in all. Spaces are legal in JSON, so the damage is just the missing closing
    // bracket.
    const std::string damaged = "[" + std::string(4000, ' ') + "7";  // larger than the limit
    writeFile(path, damaged);
    auto parse = [](const Json& json) { return json.at(0).get<int>(); };

    LoadedData<int> loaded;
    {
        FileSizeLimit limit(1024);  // the copy cannot be written; the file is still read
        loaded = loadDataFile<int>(path, parse, 1, 2);
    }
    EXPECT_EQ(loaded.value, 2);
    EXPECT_FALSE(loaded.setAsideAs);
    // Tells the caller that the damaged original is the one copy left. The path stays barred from
    // then on, as the refused write below shows, even with the size limit gone.
    EXPECT_TRUE(loaded.keptAsIs);
    EXPECT_TRUE(QDir(dir.path()).entryList({QStringLiteral("hosts.json.damaged-*")}).isEmpty());
    EXPECT_TRUE(logText().contains(
        QStringLiteral("could not be set aside and is left unchanged")));

    // Small enough to be written now, but it would replace the only copy.
    EXPECT_THROW(waitFor(writeJsonAtomic(path, numbers(1))), FileError);
    EXPECT_EQ(readFile(path), damaged);
    EXPECT_TRUE(leftoverTempFiles(dir.path()).isEmpty());
}

TEST(WriteJsonAtomic, MakesMissingFoldersAndFilesOwnerOnly) {
    TempDir dir;
    const QString path = dir.file(QStringLiteral("share/ostrel-ssh/hosts.json"));
    waitFor(writeJsonAtomic(path, numbers(1)));
    // Both folder levels made on the way get the owner-only mode, not just the innermost.
    EXPECT_EQ(permissionsOf(dir.file(QStringLiteral("share"))), 0700);
    EXPECT_EQ(permissionsOf(dir.file(QStringLiteral("share/ostrel-ssh"))), 0700);
    EXPECT_EQ(permissionsOf(path), 0600);
}
