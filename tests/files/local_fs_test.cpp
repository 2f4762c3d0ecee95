// The local file system: listing, status, streams, delete and chmod on the real disk.

#include <sys/stat.h>

#include "core/files/file_errors.h"
#include "core/files/local_fs.h"
#include "files_test_support.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Runs LocalFs on real files in a TempDir and checks the outcome both through Fs and with direct
// Qt and POSIX calls. Operations return tasks that waitFor drives to their result or exception,
// while read() hands back a source that is pulled with next(). readAll collects chunks until
// next() yields an empty optional, and bytesOf wraps a text as a one-chunk source for write().
// Tests that change the umask, the working directory or HOME put the old value back, since these
// belong to the whole process.
std::string readAll(Fs& fs, const QString& path) {
    auto source = fs.read(path);
    std::string bytes;
    for (;;) {
        auto chunk = waitFor(source->next());
        if (!chunk) break;
        bytes += chunk->toStdString();
    }
    return bytes;
}

std::shared_ptr<ByteSource> bytesOf(const std::string& text) {
    return std::make_shared<BufferSource>(std::vector<QByteArray>{QByteArray::fromStdString(text)});
}

}  // namespace

TEST(LocalFs, ListingSortsFoldersFirstAndShowsLinks) {
    TempDir dir;
    makeDir(dir.file("sub"));
    makeDir(dir.file("Zeta"));
    writeFile(dir.file("c"), "ccc");
    writeFile(dir.file("B"), "bb");
    writeFile(dir.file("a"), "a");
    makeLink(dir.file("sub"), dir.file("linkdir"));
    makeLink(dir.file("a"), dir.file("linkfile"));
    makeLink(dir.file("missing"), dir.file("dangling"));
    setMode(dir.file("c"), 0640);

    LocalFs fs;
    const auto entries = waitFor(fs.list(dir.path()));
    // Folders come first and case is ignored inside each group. linkdir counts as a folder because
    // its target is one; dangling has no target to ask, so it sorts among the files.
    EXPECT_EQ(namesOf(entries), QStringList({"linkdir", "sub", "Zeta", "a", "B", "c", "dangling", "linkfile"}));

    const FsEntry* linkdir = findEntry(entries, "linkdir");
    EXPECT_TRUE(linkdir->isDir);
    EXPECT_TRUE(linkdir->isLink);
    const FsEntry* dangling = findEntry(entries, "dangling");
    EXPECT_FALSE(dangling->isDir);
    EXPECT_TRUE(dangling->isLink);
    const FsEntry* linkfile = findEntry(entries, "linkfile");
    EXPECT_EQ(linkfile->size, 1);  // the target's size
    const FsEntry* c = findEntry(entries, "c");
    EXPECT_EQ(c->path, dir.file("c"));
    EXPECT_EQ(c->size, 3);
    EXPECT_EQ(c->mode, 0640);
    EXPECT_TRUE(c->modified.has_value());
    EXPECT_FALSE(c->isLink);
}

TEST(LocalFs, SpecialFilesAreMarkedAndNeverRead) {
    TempDir dir;
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.file("pipe")).constData(), 0600), 0);
    LocalFs fs;
    const auto entries = waitFor(fs.list(dir.path()));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries[0].isSpecial);
    // Reading a FIFO would wait for a writer for ever: it is refused at once.
    auto source = fs.read(dir.file("pipe"));
    // The refusal is expected from the first next(), not from read(), which is why read() stands
    // outside the try block.
    try {
        waitFor(source->next(), std::chrono::seconds(5));
        FAIL() << "a FIFO was read";
    } catch (const TransferError& e) {
        EXPECT_EQ(e.problem(), TransferProblem::notRegularFile);
    }
}

TEST(LocalFs, StatAbsentVersusError) {
    TempDir dir;
    writeFile(dir.file("f"), "12345");
    // The two links point at each other. symlink() doesn't need its target to exist, so the first
    // can be made before the second.
    makeLink(dir.file("loop2"), dir.file("loop1"));
    makeLink(dir.file("loop1"), dir.file("loop2"));
    LocalFs fs;
    auto entry = waitFor(fs.stat(dir.file("f")));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->size, 5);
    EXPECT_EQ(entry->name, QStringLiteral("f"));
    EXPECT_FALSE(waitFor(fs.stat(dir.file("nothing"))).has_value());
    // A path that exists but cannot be resolved is an error, not "absent" (root passes every
    // permission check, so a loop of links stands in for an unreadable path).
    EXPECT_THROW(waitFor(fs.stat(dir.file("loop1"))), FileSystemError);
    // LSTAT shows the link itself.
    auto own = waitFor(fs.lstat(dir.file("loop1")));
    ASSERT_TRUE(own);
    EXPECT_TRUE(own->isLink);
}

TEST(LocalFs, ReadAndWriteStreams) {
    TempDir dir;
    // Two full chunks and a 17-byte tail, so both the chunk boundaries and a short last read are
    // covered.
    const std::string content = patterned(LocalFs::kChunk * 2 + 17);
    writeFile(dir.file("in"), content);
    LocalFs fs;
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing the whole content.
    EXPECT_TRUE(readAll(fs, dir.file("in")) == content);
    waitFor(fs.write(dir.file("out"), fs.read(dir.file("in"))));
    EXPECT_TRUE(readFile(dir.file("out")) == content);
    // Without "exclusive" an existing file is truncated and rewritten.
    waitFor(fs.write(dir.file("out"), bytesOf("short")));
    EXPECT_EQ(readFile(dir.file("out")), "short");
    // The parent folder no/such doesn't exist, and write() has to fail rather than create it.
    EXPECT_THROW(waitFor(fs.write(dir.file("no/such/folder"), bytesOf("x"))), FileSystemError);
}

TEST(LocalFs, ExclusiveWriteNeverTouchesWhatIsThere) {
    TempDir dir;
    writeFile(dir.file("victim"), "keep me");
    makeLink(dir.file("victim"), dir.file("link"));
    LocalFs fs;
    // The second name is a link to victim: a write that followed it would change victim although
    // the name given was link.
    for (const QString& name : {QStringLiteral("victim"), QStringLiteral("link")}) {
        bool created = false;
        WriteOptions options;
        options.exclusive = true;
        // onCreated may fire only for a file that this write made. Both names exist already, so
        // the flag has to stay false.
        options.onCreated = [&] { created = true; };
        EXPECT_THROW(waitFor(fs.write(dir.file(name), bytesOf("evil"), options)), FileSystemError);
        EXPECT_FALSE(created);
    }
    EXPECT_EQ(readFile(dir.file("victim")), "keep me");
}

TEST(LocalFs, CreatedFileIsNoMoreOpenThanAsked) {
    TempDir dir;
    LocalFs fs;
    // The umask has to stay in place until the write has finished, as it applies at the moment the
    // file is created.
    const mode_t old = ::umask(022);
    WriteOptions options;
    options.exclusive = true;
    options.createMode = 0670;
    waitFor(fs.write(dir.file("new"), bytesOf("x"), options));
    ::umask(old);
    // 0670 without the umask's 022 is 0650: the group loses its write bit, the owner's bits stay.
    EXPECT_EQ(permissionsOf(dir.file("new")), 0650);
}

TEST(LocalFs, DeleteRemovesTreesAndOnlyLinksThemselves) {
    TempDir dir;
    makeDir(dir.file("keep/inner"));
    writeFile(dir.file("keep/inner/file"), "x");
    makeDir(dir.file("tree/a/b/c"));
    writeFile(dir.file("tree/a/b/c/deep"), "x");
    writeFile(dir.file("tree/top"), "x");
    // This link sits inside the tree to be deleted but leads out of it. A delete that descended
    // through it would empty keep.
    makeLink(dir.file("keep"), dir.file("tree/a/link-to-keep"));
    makeLink(dir.file("keep"), dir.file("link"));
    LocalFs fs;

    waitFor(fs.remove(dir.file("link")));
    // isSymLink() looks at the link itself, so it would still report a link that had been left
    // behind.
    EXPECT_FALSE(QFileInfo(dir.file("link")).isSymLink());
    EXPECT_EQ(readFile(dir.file("keep/inner/file")), "x");

    waitFor(fs.remove(dir.file("tree")));
    EXPECT_FALSE(QFileInfo::exists(dir.file("tree")));
    EXPECT_EQ(readFile(dir.file("keep/inner/file")), "x");
    // Removing a path that is already gone is an error, not a silent success.
    EXPECT_THROW(waitFor(fs.remove(dir.file("tree"))), FileSystemError);
}

TEST(LocalFs, ChmodTakesPathsThatLookLikeOptions) {
    TempDir dir;
    writeFile(dir.file("-rf"), "x");
    LocalFs fs;
    waitFor(fs.chmod(dir.file("-rf"), 0751));
    EXPECT_EQ(permissionsOf(dir.file("-rf")), 0751);
    // A relative path beginning with "-" too: the working directory is the folder.
    const QString old = QDir::currentPath();
    QDir::setCurrent(dir.path());
    auto relative = fs.chmod(QStringLiteral("-rf"), 0600);
    // The relative path is resolved against the working directory, so that may be put back only
    // once the task has finished.
    waitFor(relative);
    QDir::setCurrent(old);
    EXPECT_EQ(permissionsOf(dir.file("-rf")), 0600);
    try {
        waitFor(fs.chmod(dir.file("missing"), 0600));
        FAIL();
    } catch (const FileSystemError& e) {
        // The exception carries the path that failed as well as the system's own message.
        EXPECT_EQ(e.path(), dir.file("missing"));
        EXPECT_TRUE(e.message().contains(QStringLiteral("No such file"))) << e.message().toStdString();
    }
}

TEST(LocalFs, RenameMkdirHomeAndIdentity) {
    TempDir dir;
    LocalFs fs;
    waitFor(fs.mkdir(dir.file("made")));
    EXPECT_TRUE(QFileInfo(dir.file("made")).isDir());
    // mkdir makes one level only: the parent a is missing, so this fails.
    EXPECT_THROW(waitFor(fs.mkdir(dir.file("a/b"))), FileSystemError);
    waitFor(fs.rename(dir.file("made"), dir.file("moved")));
    EXPECT_TRUE(QFileInfo(dir.file("moved")).isDir());
    writeFile(dir.file("f"), "x");
    makeLink(dir.file("f"), dir.file("l"));
    // identity() follows links, so a file and a link to it compare equal, while an absent path
    // gives an empty optional.
    EXPECT_EQ(waitFor(fs.identity(dir.file("f"))), waitFor(fs.identity(dir.file("l"))));
    EXPECT_NE(waitFor(fs.identity(dir.file("f"))), waitFor(fs.identity(dir.file("moved"))));
    EXPECT_FALSE(waitFor(fs.identity(dir.file("none"))).has_value());
    const QByteArray oldHome = qgetenv("HOME");
    // home() has to look at HOME when it is called, since the variable changes here after fs was
    // built.
    qputenv("HOME", dir.path().toUtf8());
    EXPECT_EQ(waitFor(fs.home()), dir.path());
    qputenv("HOME", oldHome);
}

TEST(LocalFs, ListingIsCapped) {
    TempDir dir;
    for (const char* name : {"a", "b", "c", "d"}) writeFile(dir.file(name), "x");
    LocalFs fs;
    // Four files against a cap of three. The cap is shared by all Fs objects, so the guard
    // restores it when the test ends, even after an exception.
    ScopedLimit<std::size_t> cap(Fs::maxListing, 3);
    try {
        waitFor(fs.list(dir.path()));
        FAIL() << "no error";
    } catch (const TransferError& e) {
        EXPECT_EQ(e.problem(), TransferProblem::tooManyEntries);
    }
    // The cap is still three here, and remove() on an oversized folder reports it as well.
    EXPECT_THROW(waitFor(fs.remove(dir.path())), TransferError);
}
