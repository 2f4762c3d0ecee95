// The server's disk through our SFTP client and the test sshd's real sftp-server, and the
// transfer queue in both directions over it, including a connection that dies mid-file.

#include <sys/stat.h>

#include "core/files/file_errors.h"
#include "core/files/local_fs.h"
#include "core/files/sftp_client.h"
#include "core/files/sftp_fs.h"
#include "l10n/app_localizations.h"
#include "queue_test_support.h"
#include "ssh/ssh_test_support.h"

using namespace ostrel;
using namespace ostrel::test;
using namespace std::chrono_literals;

namespace {

// Runs SftpFs against a real sftp-server behind a test sshd, then drives TransferQueue between it
// and a LocalFs. The fixture connects over SSH, opens an SftpClient on that connection and wraps
// it as remote; teardown closes the two in reverse order. The server sees the same disk, so tests
// prepare and check its files with direct calls under src and dst. Queue tests put their conflict
// answers in h.answers before running the jobs, and use the queue's change signal to step in while
// a transfer is under way.
class SftpFsTest : public SshTest {
protected:
    void SetUp() override {
        SshTest::SetUp();
        // A skip in the base SetUp only returns from that function. Without this check the rest
        // would go on to start a server.
        if (IsSkipped()) return;
        sshd = startSshd();
        ssh = connect(*sshd);
        sftp = waitFor(SftpClient::open(ssh));
        remote = std::make_shared<SftpFs>(sftp);
        src = dir.file("src");
        dst = dir.file("dst");
        makeDir(src);
        makeDir(dst);
    }
    void TearDown() override {
        // TearDown also runs after a skipped or failed SetUp, when either pointer may still be
        // null. The SFTP session goes first because it runs over the SSH connection.
        if (sftp) sftp->close();
        if (ssh) ssh->close();
        SshTest::TearDown();
    }

    std::string readRemote(const QString& path) {
        auto source = remote->read(path);
        std::string bytes;
        for (;;) {
            auto chunk = waitFor(source->next());
            if (!chunk) return bytes;
            bytes += chunk->toStdString();
        }
    }

    // Hooks into the queue's change signal: each change moves the fake clock on by 100 ms and then
    // calls the given function. A later call replaces the hook. The callbacks capture test locals
    // by reference, so the hook must not fire once those are gone.
    void tickOnEveryChange(std::function<void()> then) {
        h.onChange = [this, then] {
            clock.advance(100ms);
            then();
        };
    }

    Sshd* sshd = nullptr;
    std::shared_ptr<SshClient> ssh;
    std::shared_ptr<SftpClient> sftp;
    std::shared_ptr<Fs> remote;
    std::shared_ptr<Fs> local = std::make_shared<LocalFs>();
    TempDir dir;  // the server runs here as the same user: its paths are ours
    QString src, dst;
    // Has to stay above h, which is built with a reference to this clock; members are initialized
    // in the order they are declared.
    FakeClock clock;
    QueueHarness h{clock};
};

// Cuts the bytes into pieces of the given size, the last one possibly shorter; empty input gives
// no chunks. The size must not be zero, or the loop would never advance.
std::shared_ptr<ByteSource> chunksOf(const std::string& bytes, std::size_t chunk) {
    std::vector<QByteArray> chunks;
    for (std::size_t at = 0; at < bytes.size(); at += chunk)
        chunks.push_back(QByteArray::fromStdString(bytes.substr(at, chunk)));
    return std::make_shared<BufferSource>(std::move(chunks));
}

}  // namespace

TEST_F(SftpFsTest, ListingOrderLinksAndStat) {
    makeDir(Fs::join(dst, "sub"));
    makeDir(Fs::join(dst, "Zeta"));
    writeFile(Fs::join(dst, "c"), "ccc");
    writeFile(Fs::join(dst, "B"), "bb");
    writeFile(Fs::join(dst, "a"), "a");
    setMode(Fs::join(dst, "c"), 0640);
    makeLink(Fs::join(dst, "sub"), Fs::join(dst, "linkdir"));
    makeLink(Fs::join(dst, "a"), Fs::join(dst, "linkfile"));
    makeLink(Fs::join(dst, "missing"), Fs::join(dst, "dangling"));

    const auto entries = waitFor(remote->list(dst));
    // The same tree and the same expected order as in the local listing test: both file systems
    // have to sort alike.
    EXPECT_EQ(namesOf(entries), QStringList({"linkdir", "sub", "Zeta", "a", "B", "c", "dangling", "linkfile"}));
    EXPECT_TRUE(findEntry(entries, "linkdir")->isDir);
    EXPECT_TRUE(findEntry(entries, "linkdir")->isLink);
    EXPECT_EQ(findEntry(entries, "linkfile")->size, 1);
    const FsEntry* dangling = findEntry(entries, "dangling");
    EXPECT_TRUE(dangling->isLink);
    EXPECT_FALSE(dangling->isDir);
    EXPECT_EQ(dangling->mode, 0777);  // the link's own attributes
    const FsEntry* c = findEntry(entries, "c");
    EXPECT_EQ(c->path, Fs::join(dst, "c"));
    EXPECT_EQ(c->mode, 0640);
    EXPECT_EQ(c->size, 3);
    EXPECT_TRUE(c->modified.has_value());

    EXPECT_EQ(waitFor(remote->stat(Fs::join(dst, "c")))->size, 3);
    EXPECT_FALSE(waitFor(remote->stat(Fs::join(dst, "nothing"))).has_value());
    // stat() follows the link and finds no target, so the result is absent; lstat() below still
    // sees the link itself.
    EXPECT_FALSE(waitFor(remote->stat(Fs::join(dst, "dangling"))).has_value());
    EXPECT_TRUE(waitFor(remote->lstat(Fs::join(dst, "dangling")))->isLink);
    // Unlike stat(), listing an absent folder is an error.
    EXPECT_THROW(waitFor(remote->list(Fs::join(dst, "nothing"))), SftpStatusError);
    // Set only now, because the listing at the top needs all eight entries.
    ScopedLimit<std::size_t> cap(Fs::maxListing, 3);
    EXPECT_THROW(waitFor(remote->list(dst)), TransferError);
}

// Only "no such file" is absent: a path the user may not look into is an error.
TEST_F(SftpFsTest, StatInAFolderWithoutPermissionFails) {
    if (!Sshd::ensurePasswordUser()) GTEST_SKIP() << "cannot make the password user";
    SshdOptions serverOptions;
    serverOptions.passwordLogin = true;
    Sshd* second = startSshd(serverOptions);
    ConnectOptions options = optionsFor(*second);
    options.user = Sshd::passwordUser();
    // With no keys to offer, the login has to use the password, and so runs as the second user.
    options.identities.reset();
    options.password = Sshd::password();
    auto userSsh = waitFor(connectSsh(options)).client;
    auto userSftp = waitFor(SftpClient::open(userSsh));
    SftpFs userFs(userSftp);
    makeDir(Fs::join(dst, "closed"));
    writeFile(Fs::join(dst, "closed/f"), "x");
    // Only this folder may block the second user. Its parents are opened to 0755 below, so the
    // permission error can't come from higher up.
    setMode(Fs::join(dst, "closed"), 0700);
    setMode(dir.path(), 0755);
    setMode(dst, 0755);
    try {
        waitFor(userFs.stat(Fs::join(dst, "closed/f")));
        ADD_FAILURE() << "no error";
    } catch (const SftpStatusError& e) {
        EXPECT_EQ(e.code, sftpfx::permissionDenied);
    }
    EXPECT_FALSE(waitFor(userFs.stat(Fs::join(dst, "nothing"))).has_value());
    // Looking at closed itself needs access to its parent only, so this succeeds although its
    // content is out of reach.
    EXPECT_TRUE(waitFor(userFs.stat(Fs::join(dst, "closed"))).has_value());
    userSftp->close();
    userSsh->close();
}

TEST_F(SftpFsTest, DeleteRemovesTreesAndOnlyLinksThemselves) {
    makeDir(Fs::join(src, "inner"));
    writeFile(Fs::join(src, "inner/file"), "x");
    makeDir(Fs::join(dst, "tree/a/b"));
    writeFile(Fs::join(dst, "tree/a/b/deep"), "x");
    writeFile(Fs::join(dst, "tree/top"), "x");
    // Leads out of the tree to src: the delete has to drop the link and leave src/inner/file
    // alone.
    makeLink(src, Fs::join(dst, "tree/a/link-to-src"));
    makeLink(src, Fs::join(dst, "link"));
    waitFor(remote->remove(Fs::join(dst, "link")));
    EXPECT_FALSE(QFileInfo(Fs::join(dst, "link")).isSymLink());
    waitFor(remote->remove(Fs::join(dst, "tree")));
    EXPECT_TRUE(folderNames(dst).isEmpty());
    EXPECT_EQ(readFile(Fs::join(src, "inner/file")), "x");
    EXPECT_THROW(waitFor(remote->remove(Fs::join(dst, "tree"))), SftpStatusError);
}

TEST_F(SftpFsTest, StreamsReplaceAndAttributes) {
    // 3145733 bytes in pieces of 100,000 make 31 full chunks and a last one of 45,733, so the
    // pieces don't line up with powers of two.
    const std::string content = patterned(3 * 1024 * 1024 + 5);
    WriteOptions options;
    options.exclusive = true;
    options.createMode = 0640;
    bool created = false;
    options.onCreated = [&] { created = true; };
    waitFor(remote->write(Fs::join(dst, "f"), chunksOf(content, 100'000), options));
    EXPECT_TRUE(created);
    EXPECT_TRUE(readFile(Fs::join(dst, "f")) == content);
    EXPECT_TRUE(readRemote(Fs::join(dst, "f")) == content);
    // Only the bits for group and others are compared: 0640 & 077 is 040.
    EXPECT_EQ(permissionsOf(Fs::join(dst, "f")) & 077, 040);

    // Exclusive: what is there (a file or a link) is never touched.
    writeFile(Fs::join(src, "victim"), "keep");
    makeLink(Fs::join(src, "victim"), Fs::join(dst, "link"));
    // The options are used again and their callback still points at this flag, so it has to be
    // cleared before the refused write.
    created = false;
    EXPECT_THROW(waitFor(remote->write(Fs::join(dst, "link"), chunksOf("evil", 4), options)), SftpStatusError);
    EXPECT_FALSE(created);
    EXPECT_EQ(readFile(Fs::join(src, "victim")), "keep");

    // Replacing a link puts the file in the link's place.
    waitFor(remote->replace(Fs::join(dst, "f"), Fs::join(dst, "link")));
    EXPECT_FALSE(QFileInfo(Fs::join(dst, "link")).isSymLink());
    EXPECT_EQ(readFile(Fs::join(src, "victim")), "keep");

    // The mode goes beyond the nine permission bits: the leading 4 is the setuid bit, and it has
    // to arrive as well.
    waitFor(remote->chmod(Fs::join(dst, "link"), 04711));
    EXPECT_EQ(permissionsOf(Fs::join(dst, "link")), 04711);
    waitFor(remote->mkdir(Fs::join(dst, "made")));
    EXPECT_TRUE(QFileInfo(Fs::join(dst, "made")).isDir());
    waitFor(remote->rename(Fs::join(dst, "made"), Fs::join(dst, "moved")));
    EXPECT_TRUE(QFileInfo(Fs::join(dst, "moved")).isDir());
    EXPECT_TRUE(waitFor(remote->home()).startsWith(u'/'));
}

TEST_F(SftpFsTest, UploadSetsModesDownloadKeepsItsOwn) {
    makeDir(Fs::join(src, "tree/sub"));
    const std::string big = patterned(5 << 20, 4);
    writeFile(Fs::join(src, "tree/sub/big"), big);
    writeFile(Fs::join(src, "tree/script"), "#!/bin/sh\n");
    setMode(Fs::join(src, "tree/script"), 0754);
    setMode(Fs::join(src, "tree/sub/big"), 0600);
    auto up = h.queue.add(local, remote, {Fs::join(src, "tree")}, dst);
    h.runAll();
    ASSERT_EQ(up[0]->status, TransferStatus::done) << transferStatusText(*up[0], englishTexts()).toStdString();
    EXPECT_TRUE(up[0]->upload());
    EXPECT_TRUE(readFile(Fs::join(dst, "tree/sub/big")) == big);
    EXPECT_EQ(permissionsOf(Fs::join(dst, "tree/script")), 0754);
    EXPECT_EQ(permissionsOf(Fs::join(dst, "tree/sub/big")), 0600);

    const QString back = dir.file("back");
    makeDir(back);
    // The downloaded files are created by this process, so the umask has to hold until runAll()
    // returns. 0754 without 027 is 0750, while 0600 has no bits to lose.
    const mode_t old = ::umask(027);
    auto down = h.queue.add(remote, local, {Fs::join(dst, "tree")}, back);
    h.runAll();
    ::umask(old);
    ASSERT_EQ(down[0]->status, TransferStatus::done);
    EXPECT_FALSE(down[0]->upload());
    EXPECT_TRUE(readFile(Fs::join(back, "tree/sub/big")) == big);
    EXPECT_EQ(permissionsOf(Fs::join(back, "tree/script")), 0750);  // source AND umask
    EXPECT_EQ(permissionsOf(Fs::join(back, "tree/sub/big")), 0600);
    EXPECT_TRUE(leftovers(Fs::join(dst, "tree/sub")).isEmpty());
}

TEST_F(SftpFsTest, CancelledUploadKeepsTheServersFile) {
    const std::string old = patterned(70'000, 2);
    writeFile(Fs::join(src, "big"), patterned(16 << 20));
    writeFile(Fs::join(dst, "big"), old);
    // dst already holds a file named big, so the queue will ask, and this answer lets the upload
    // go ahead.
    h.answers = {ConflictChoice::overwrite};
    auto jobs = h.queue.add(local, remote, {Fs::join(src, "big")}, dst);
    tickOnEveryChange([&] {
        // Past 1 MiB of 16 the upload is surely under way but not finished. Later changes can meet
        // the condition again, so cancel() may be called more than once for the same job.
        if (jobs[0]->bytesDone > (1 << 20)) h.queue.cancel(jobs[0]);
    });
    h.runAll();
    EXPECT_EQ(jobs[0]->status, TransferStatus::cancelled);
    EXPECT_TRUE(readFile(Fs::join(dst, "big")) == old);
    // Nothing but the old file may be left, so the upload's temporary file has to be gone too.
    EXPECT_EQ(folderNames(dst), QStringList({"big"}));
}

// The connection dies in the middle of a file: whatever the direction, the file that was
// there before stays byte for byte.
TEST_F(SftpFsTest, ConnectionLostMidFileKeepsTheOldFile) {
    for (bool upload : {true, false}) {
        SCOPED_TRACE(upload ? "upload" : "download");
        // The upload pass ended with its connection killed, so the download needs a new
        // connection, session and file system. The job then goes the other way, from dst to src.
        if (!upload) {
            ssh = connect(*sshd);
            sftp = waitFor(SftpClient::open(ssh));
            remote = std::make_shared<SftpFs>(sftp);
        }
        const QString from = upload ? src : dst;
        const QString into = upload ? dst : src;
        // The seeds differ from the new file's 8, so old and new content can't be mistaken for
        // each other.
        const std::string old = patterned(90'000, upload ? 5 : 6);
        writeFile(Fs::join(from, "big"), patterned(64 << 20, 8));
        writeFile(Fs::join(into, "big"), old);
        h.answers = {ConflictChoice::overwrite};
        auto jobs = upload ? h.queue.add(local, remote, {Fs::join(from, "big")}, into)
                           : h.queue.add(remote, local, {Fs::join(from, "big")}, into);
        bool killed = false;
        tickOnEveryChange([&] {
            // The flag is set only once a connection was really ended, so a call that found none
            // is tried again at the next change. 2 MiB of 64 leaves plenty still to copy.
            if (!killed && jobs[0]->bytesDone > (2 << 20)) killed = sshd->killConnections() > 0;
        });
        h.runAll();
        EXPECT_TRUE(killed);
        EXPECT_EQ(jobs[0]->status, TransferStatus::failed);
        EXPECT_TRUE(readFile(Fs::join(into, "big")) == old);
        // Locally the temporary file is gone; on the server nothing could be reached any more.
        if (!upload) {
            EXPECT_TRUE(leftovers(into).isEmpty());
        }
        // The hook refers to this pass's jobs and killed, which end with the loop body.
        h.onChange = {};
    }
}

TEST_F(SftpFsTest, ClosingWhileAJobRunsUnwindsFirst) {
    const std::string old = patterned(10'000, 3);
    writeFile(Fs::join(src, "big"), patterned(32 << 20));
    writeFile(Fs::join(dst, "big"), old);
    h.answers = {ConflictChoice::overwrite};
    auto jobs = h.queue.add(local, remote, {Fs::join(src, "big")}, dst);
    std::optional<Task<void>> stopping;
    tickOnEveryChange([&] {
        // The signal fires many times, and the empty optional makes sure that shutdown() is
        // started only once.
        if (!stopping && jobs[0]->bytesDone > (1 << 20)) stopping = h.queue.shutdown(10s);
    });
    // Until the hook has run, stopping is empty and must not be dereferenced. This wait also keeps
    // the event loop going so that the transfer can get that far.
    auto started = waitUntilTask([&] { return stopping.has_value(); });
    waitFor(started);
    // The shutdown has to finish before the session closes: removing the temporary file on the
    // server still needs the connection, and the folder check at the end would find it otherwise.
    waitFor(*stopping);
    // The screen closes the session and the connection now.
    sftp->close();
    ssh->close();
    settle();
    EXPECT_EQ(jobs[0]->status, TransferStatus::cancelled);
    EXPECT_TRUE(readFile(Fs::join(dst, "big")) == old);
    EXPECT_EQ(folderNames(dst), QStringList({"big"}));
}

TEST_F(SftpFsTest, SelfCopyLinksAndSpecialFilesOnTheServer) {
    writeFile(Fs::join(dst, "f"), "precious");
    // The list is shared by the jobs of this test. Both entries say overwrite, so the upload
    // further down finds its answer even if the self copy uses one up.
    h.answers = {ConflictChoice::overwrite, ConflictChoice::overwrite};
    auto self = h.queue.add(remote, remote, {Fs::join(dst, "f")}, dst);
    h.runAll();
    // Even with overwrite as the answer, a file copied onto itself has to fail and keep its
    // content.
    EXPECT_EQ(self[0]->status, TransferStatus::failed);
    EXPECT_TRUE(errorIs<TransferError>(self[0]->error));
    EXPECT_EQ(readFile(Fs::join(dst, "f")), "precious");

    // A link at the upload's target is replaced, its target untouched.
    writeFile(Fs::join(src, "f"), "new");
    writeFile(dir.file("secret"), "outside");
    // symlink() fails on a name that exists, so the file has to go before the link can take its
    // place.
    QFile::remove(Fs::join(dst, "f"));
    makeLink(dir.file("secret"), Fs::join(dst, "f"));
    auto up = h.queue.add(local, remote, {Fs::join(src, "f")}, dst);
    h.runAll();
    ASSERT_FALSE(h.asked.empty());
    // The question describes the link itself, not the file it points to.
    EXPECT_TRUE(h.asked.back().existing.isLink);
    EXPECT_EQ(up[0]->status, TransferStatus::done);
    EXPECT_FALSE(QFileInfo(Fs::join(dst, "f")).isSymLink());
    EXPECT_EQ(readFile(Fs::join(dst, "f")), "new");
    EXPECT_EQ(readFile(dir.file("secret")), "outside");

    // A FIFO in a downloaded tree is left out, not opened.
    makeDir(Fs::join(dst, "tree"));
    writeFile(Fs::join(dst, "tree/file"), "x");
    ASSERT_EQ(::mkfifo(QFile::encodeName(Fs::join(dst, "tree/pipe")).constData(), 0600), 0);
    auto down = h.queue.add(remote, local, {Fs::join(dst, "tree")}, src);
    // A shorter limit than the default 60 seconds, so a copy stuck on the FIFO fails sooner.
    h.runAll(20s);
    EXPECT_EQ(down[0]->status, TransferStatus::done);
    // Leaving out a special file doesn't fail the job; the count is what tells that something was
    // skipped.
    EXPECT_EQ(down[0]->specialSkipped, 1);
    EXPECT_EQ(folderNames(Fs::join(src, "tree")), QStringList({"file"}));
}
