// The transfer queue between two local folders: the order of jobs, planning, conflicts,
// cancelling and retrying, and the ways a copy must never harm a file already there.

#include <sys/stat.h>

#include "core/files/file_errors.h"
#include "core/files/local_fs.h"
#include "l10n/app_localizations.h"
#include "queue_test_support.h"

using namespace ostrel;
using namespace ostrel::test;
using namespace std::chrono_literals;

namespace {

// Runs real copies between two temporary folders and judges them by job status, status text and
// the bytes left on disk. A test writes files into src and, for a conflict, into dst, scripts
// replies in h.answers, queues jobs with copy() or h.queue.add(), and lets h.runAll() drive the
// queue. Questions put to the user collect in h.asked, and finished jobs in h.finished. The
// harness reads the fixture's clock, so a test that must see progress in mid-file moves time from
// the change callback.
class TransferQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        src = dir.file("src");
        dst = dir.file("dst");
        makeDir(src);
        makeDir(dst);
    }

    std::vector<TransferQueue::JobPtr> copy(QStringList names, QString into = {}) {
        // The names are relative to src and taken by value, so the loop can turn them into full
        // paths in place. An empty `into` means dst.
        for (QString& name : names) name = Fs::join(src, name);
        return h.queue.add(fs, fs, names, into.isEmpty() ? dst : into);
    }

    QString errorText(const TransferQueue::JobPtr& job) {
        return transferStatusText(*job, englishTexts());
    }

    TempDir dir;
    QString src, dst;
    std::shared_ptr<Fs> fs = std::make_shared<LocalFs>();
    // Time stands still unless a test moves it: only the first progress of a job notifies.
    FakeClock clock;
    // Members are built in the order they are declared, so the clock has to stand above the
    // harness that takes it.
    QueueHarness h{clock};
    // Lets every chunk notify.
    void tickOnEveryChange(std::function<void()> then = {}) {
        // Moving the clock inside the notification puts the next chunk 100 ms later, just enough
        // to pass the throttle. `then` is captured by value because the callback outlives this
        // call; whatever `then` itself refers to must live until the queue has stopped.
        h.onChange = [this, then] {
            clock.advance(std::chrono::milliseconds(100));
            if (then) then();
        };
    }
};

}  // namespace

TEST_F(TransferQueueTest, ThreePathsOneDropShareTheirAnswerUntilRetried) {
    for (const char* name : {"a", "b", "c"}) {
        writeFile(Fs::join(src, name), std::string("new ") + name);
        writeFile(Fs::join(dst, name), std::string("old ") + name);
    }
    // One scripted reply for three conflicts is enough, because the answer is kept for the whole
    // batch.
    h.answers = {ConflictChoice::skipAll};
    auto jobs = copy({"a", "b", "c"});
    ASSERT_EQ(jobs.size(), 3u);
    EXPECT_EQ(jobs[0]->status, TransferStatus::running);  // the pump took the first at once
    EXPECT_EQ(jobs[1]->status, TransferStatus::queued);
    // Jobs added by one call share a batch, and that is how far an "all" answer reaches.
    EXPECT_EQ(jobs[1]->batch, jobs[0]->batch);
    h.runAll();
    EXPECT_EQ(h.asked.size(), 1u);  // "Skip all" answered for the whole drop
    ASSERT_EQ(h.finished.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(h.finished[i], jobs[i]);  // one after another, in order
        EXPECT_EQ(jobs[i]->status, TransferStatus::skipped);
        EXPECT_EQ(errorText(jobs[i]), QStringLiteral("Skipped"));
    }
    EXPECT_EQ(readFile(Fs::join(dst, "b")), "old b");

    // A retried job has a batch of its own: the question comes again.
    h.answers = {ConflictChoice::overwrite};
    h.queue.retry(jobs[1]);
    EXPECT_NE(jobs[1]->batch, jobs[0]->batch);
    h.runAll();
    EXPECT_EQ(h.asked.size(), 2u);
    EXPECT_EQ(jobs[1]->status, TransferStatus::done);
    EXPECT_EQ(readFile(Fs::join(dst, "b")), "new b");
    // The retry touched its own job alone: "a" is still as the skipped drop left it.
    EXPECT_EQ(readFile(Fs::join(dst, "a")), "old a");

    // "Overwrite all" in a new drop overwrites the rest without asking.
    h.answers = {ConflictChoice::overwriteAll};
    copy({"a", "b", "c"});
    h.runAll();
    // The list of questions is not cleared in this test: one from the first drop, one from the
    // retry and one from this drop make three.
    EXPECT_EQ(h.asked.size(), 3u);
    for (const char* name : {"a", "b", "c"}) EXPECT_EQ(readFile(Fs::join(dst, name)), std::string("new ") + name);
    EXPECT_TRUE(leftovers(dst).isEmpty());
}

TEST_F(TransferQueueTest, EachConflictAnswer) {
    struct Case {
        std::optional<ConflictChoice> answer;
        TransferStatus status;
        const char* content;
    };
    // The last case gives no choice at all, and the job must then end like a skip, with the old
    // file kept.
    const Case cases[] = {
        {ConflictChoice::overwrite, TransferStatus::done, "new"},
        {ConflictChoice::skip, TransferStatus::skipped, "old"},
        {ConflictChoice::cancel, TransferStatus::cancelled, "old"},
        {std::nullopt, TransferStatus::skipped, "old"},
    };
    writeFile(Fs::join(src, "f"), "new");
    for (const Case& c : cases) {
        // Written anew in each round, since the overwrite case leaves "new" behind and the
        // following cases expect to find "old".
        writeFile(Fs::join(dst, "f"), "old");
        h.asked.clear();
        h.answers = {c.answer};
        auto jobs = copy({"f"});
        h.runAll();
        ASSERT_EQ(h.asked.size(), 1u);
        EXPECT_EQ(h.asked[0].existing.path, Fs::join(dst, "f"));
        EXPECT_EQ(h.asked[0].existing.size, 3);
        EXPECT_EQ(jobs[0]->status, c.status);
        EXPECT_EQ(readFile(Fs::join(dst, "f")), c.content);
        EXPECT_TRUE(leftovers(dst).isEmpty());
    }
}

TEST_F(TransferQueueTest, FoldersMergeAndAskOnlyAboutFilesOnBothSides) {
    makeDir(Fs::join(src, "tree/sub"));
    writeFile(Fs::join(src, "tree/x"), "x");
    writeFile(Fs::join(src, "tree/sub/y"), "new y");
    writeFile(Fs::join(src, "tree/sub/z"), "z");
    makeDir(Fs::join(dst, "tree/sub"));
    writeFile(Fs::join(dst, "tree/sub/y"), "old y");
    writeFile(Fs::join(dst, "tree/other"), "other");
    h.answers = {ConflictChoice::overwrite};
    auto jobs = copy({"tree"});
    h.runAll();
    // Of the three source files, x and z have no counterpart in dst, so y alone raises a question
    // although the folders tree and tree/sub exist on both sides.
    ASSERT_EQ(h.asked.size(), 1u);
    EXPECT_EQ(h.asked[0].existing.name, QStringLiteral("y"));
    EXPECT_EQ(jobs[0]->status, TransferStatus::done);
    // The total counts source files x, y and z. The file "other", found in dst alone, is neither
    // counted nor touched.
    EXPECT_EQ(jobs[0]->filesTotal, 3);
    EXPECT_EQ(jobs[0]->filesDone, 3);
    EXPECT_EQ(jobs[0]->bytesDone, jobs[0]->bytesTotal);
    EXPECT_EQ(errorText(jobs[0]), QStringLiteral("Done · 3/3 files"));
    EXPECT_EQ(readFile(Fs::join(dst, "tree/sub/y")), "new y");
    EXPECT_EQ(readFile(Fs::join(dst, "tree/x")), "x");
    EXPECT_EQ(readFile(Fs::join(dst, "tree/other")), "other");

    // Every file skipped: a folder job still ends "done", all files counted.
    h.answers = {ConflictChoice::skipAll};
    // After the first copy all three files exist in dst, so this run meets three conflicts. A
    // single skipped file ends as "skipped", as the answer cases above show, while a folder does
    // not.
    jobs = copy({"tree"});
    h.runAll();
    EXPECT_EQ(jobs[0]->status, TransferStatus::done);
    EXPECT_EQ(jobs[0]->filesDone, 3);
}

TEST_F(TransferQueueTest, JobErrors) {
    makeDir(Fs::join(src, "folder"));
    writeFile(Fs::join(src, "file"), "x");
    writeFile(Fs::join(dst, "folder"), "a file where the folder goes");
    makeDir(Fs::join(dst, "file"));
    writeFile(Fs::join(src, "gone"), "x");
    auto jobs = copy({"folder", "file", "gone"});
    // Removed after add() and before runAll(): the pump has taken just the first job so far, so
    // the third finds its source missing when its turn comes.
    QFile::remove(Fs::join(src, "gone"));
    // The last part of the source path becomes the name in the target folder. Here that is "..",
    // which would lead out of dst, so the job must fail.
    auto dots = h.queue.add(fs, fs, {Fs::join(src, "..")}, dst);
    h.runAll();
    // A clash of kinds names the target path in its message; a missing source names the source
    // path.
    EXPECT_EQ(errorText(jobs[0]), "Failed: not a folder: " + Fs::join(dst, "folder"));
    EXPECT_EQ(errorText(jobs[1]), "Failed: is a folder: " + Fs::join(dst, "file"));
    EXPECT_EQ(errorText(jobs[2]), "Failed: not found: " + Fs::join(src, "gone"));
    EXPECT_EQ(errorText(dots[0]), QStringLiteral("Failed: unsafe file name: .."));
    EXPECT_EQ(transferStatusText(*jobs[1], polishTexts()), "Błąd: to jest folder: " + Fs::join(dst, "file"));
}

TEST_F(TransferQueueTest, LinksInsideAFolderAndDroppedThemselves) {
    makeDir(Fs::join(dir.path(), "elsewhere"));
    writeFile(Fs::join(dir.path(), "elsewhere/e"), "e");
    makeDir(Fs::join(src, "tree"));
    writeFile(Fs::join(src, "tree/real"), "real");
    makeLink(Fs::join(src, "tree/real"), Fs::join(src, "tree/to-file"));
    makeLink(Fs::join(dir.path(), "elsewhere"), Fs::join(src, "tree/to-folder"));
    makeLink(Fs::join(dir.path(), "elsewhere"), Fs::join(src, "dropped"));
    copy({"tree", "dropped"});
    h.runAll();
    // Inside a tree a link to a file arrives as a plain copy of its content, while a link to a
    // folder is left out, so a walk cannot be led out of the tree or round in a circle. The
    // dropped link is different: the user chose it, so it is followed and becomes a real folder.
    EXPECT_EQ(folderNames(Fs::join(dst, "tree")), QStringList({"real", "to-file"}));
    EXPECT_FALSE(QFileInfo(Fs::join(dst, "tree/to-file")).isSymLink());
    EXPECT_EQ(readFile(Fs::join(dst, "tree/to-file")), "real");
    EXPECT_TRUE(QFileInfo(Fs::join(dst, "dropped")).isDir());
    EXPECT_FALSE(QFileInfo(Fs::join(dst, "dropped")).isSymLink());
    EXPECT_EQ(readFile(Fs::join(dst, "dropped/e")), "e");
}

TEST_F(TransferQueueTest, CancelQueuedRetryAndWhatIsLeftAlone) {
    writeFile(Fs::join(src, "a"), "a");
    writeFile(Fs::join(src, "b"), "b");
    auto jobs = copy({"a", "b"});
    h.queue.cancel(jobs[1]);
    // A queued job has nothing to unwind, so its status changes at once, before the loop runs
    // again.
    EXPECT_EQ(jobs[1]->status, TransferStatus::cancelled);
    h.queue.remove(jobs[0]);  // running: stays
    EXPECT_EQ(h.queue.jobs().size(), 2u);
    h.runAll();
    EXPECT_EQ(jobs[0]->status, TransferStatus::done);
    EXPECT_FALSE(QFileInfo::exists(Fs::join(dst, "b")));
    EXPECT_EQ(errorText(jobs[1]), QStringLiteral("Cancelled"));
    h.queue.retry(jobs[0]);  // done: stays done
    EXPECT_EQ(jobs[0]->status, TransferStatus::done);
    h.queue.retry(jobs[1]);
    h.runAll();
    EXPECT_EQ(jobs[1]->status, TransferStatus::done);
    EXPECT_EQ(readFile(Fs::join(dst, "b")), "b");
    // Both jobs are done by now, the second through its retry, so clearing finished jobs must
    // empty the list.
    h.queue.clearFinished();
    EXPECT_TRUE(h.queue.jobs().empty());
}

// Cancelled at the first progress of a big file that replaces an older one.
TEST_F(TransferQueueTest, CancelMidFileKeepsTheOldFileAndLeavesNoPartialOne) {
    const std::string old = patterned(100'000, 7);
    writeFile(Fs::join(src, "done-before"), "small");
    writeFile(Fs::join(src, "big"), patterned(8 << 20));
    writeFile(Fs::join(dst, "big"), old);
    h.answers = {ConflictChoice::overwrite};
    auto jobs = h.queue.add(fs, fs, {Fs::join(src, "done-before"), Fs::join(src, "big")}, dst);
    // Waiting for bytesDone above zero makes sure that copying has begun. The cancel is then
    // issued from inside the queue's own notification, so the queue must bear being called back at
    // that point.
    tickOnEveryChange([&] {
        if (jobs[1]->status == TransferStatus::running && jobs[1]->bytesDone > 0) h.queue.cancel(jobs[1]);
    });
    h.runAll();
    EXPECT_EQ(jobs[1]->status, TransferStatus::cancelled);
    // Fewer bytes than the full 8 MiB show that the copy stopped within the file and was not
    // merely marked cancelled after its end.
    EXPECT_LT(jobs[1]->bytesDone, 8 << 20);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing 100,000 bytes.
    EXPECT_TRUE(readFile(Fs::join(dst, "big")) == old);
    EXPECT_EQ(readFile(Fs::join(dst, "done-before")), "small");
    // The full listing would show a partial file under whatever name it had.
    EXPECT_EQ(folderNames(dst), QStringList({"big", "done-before"}));
}

TEST_F(TransferQueueTest, FailedOverwriteKeepsTheOldFile) {
    const std::string old = patterned(50'000, 3);
    writeFile(Fs::join(src, "big"), patterned(4 << 20));
    writeFile(Fs::join(dst, "big"), old);
    h.answers = {ConflictChoice::overwrite};
    {
        // The source has 4 MiB, so the write breaks off about a quarter of the way through, after
        // the overwrite was already agreed to. The old file must not have been emptied by then.
        // The limit ends with this block.
        FileSizeLimit limit(1 << 20);  // the disk is "full" after 1 MiB
        auto jobs = copy({"big"});
        h.runAll();
        EXPECT_EQ(jobs[0]->status, TransferStatus::failed);
        EXPECT_TRUE(errorIs<FileSystemError>(jobs[0]->error));
    }
    EXPECT_TRUE(readFile(Fs::join(dst, "big")) == old);
    EXPECT_TRUE(leftovers(dst).isEmpty());
}

TEST_F(TransferQueueTest, CopyOntoItselfIsRefused) {
    writeFile(Fs::join(src, "f"), "precious");
    makeLink(src, Fs::join(dir.path(), "src-link"));
    // The second path reaches src through a link, so src/f and src-link/f differ as text yet are
    // one file. Comparing paths alone would miss it, and overwriting would destroy the source.
    for (const QString& into : {src, Fs::join(dir.path(), "src-link")}) {
        // The reply is there in case a question comes: a queue that asked before checking would be
        // told to overwrite. The empty h.asked at the end shows that the refusal comes first.
        h.answers = {ConflictChoice::overwrite};
        auto jobs = copy({"f"}, into);
        h.runAll();
        EXPECT_EQ(jobs[0]->status, TransferStatus::failed) << into.toStdString();
        EXPECT_TRUE(errorText(jobs[0]).startsWith(QStringLiteral("Failed: source and target are the same file: ")));
    }
    // A folder merged into itself: refused before anything is touched.
    makeDir(Fs::join(src, "tree"));
    writeFile(Fs::join(src, "tree/g"), "also precious");
    auto jobs = copy({"tree"}, src);
    h.runAll();
    EXPECT_EQ(jobs[0]->status, TransferStatus::failed);
    EXPECT_EQ(readFile(Fs::join(src, "f")), "precious");
    EXPECT_EQ(readFile(Fs::join(src, "tree/g")), "also precious");
    EXPECT_TRUE(leftovers(src).isEmpty());
    EXPECT_TRUE(h.asked.empty());
}

TEST_F(TransferQueueTest, SpecialFilesInATreeAreSkippedAndCounted) {
    makeDir(Fs::join(src, "tree"));
    writeFile(Fs::join(src, "tree/file"), "x");
    // An assertion, because without the pipe the rest of the test would check nothing about
    // special files.
    ASSERT_EQ(::mkfifo(QFile::encodeName(Fs::join(src, "tree/pipe")).constData(), 0600), 0);
    auto jobs = copy({"tree"});
    h.runAll(10s);  // a FIFO opened for reading would wait here for ever
    EXPECT_EQ(jobs[0]->status, TransferStatus::done);
    EXPECT_EQ(jobs[0]->specialSkipped, 1);
    EXPECT_EQ(folderNames(Fs::join(dst, "tree")), QStringList({"file"}));
    EXPECT_EQ(errorText(jobs[0]), QStringLiteral("Done · 1 special file skipped"));
    EXPECT_EQ(transferStatusText(*jobs[0], polishTexts()), QStringLiteral("Gotowe · pominięto 1 plik specjalny"));
    // A FIFO dropped itself is refused.
    auto pipe = h.queue.add(fs, fs, {Fs::join(src, "tree/pipe")}, dst);
    h.runAll(10s);
    EXPECT_TRUE(errorText(pipe[0]).startsWith(QStringLiteral("Failed: not a regular file or folder: ")));
}

TEST_F(TransferQueueTest, LinkAtTheTargetIsReplacedNeverWrittenThrough) {
    const QString secret = dir.file("secret");
    writeFile(secret, "outside");
    writeFile(Fs::join(src, "f"), "new");
    // Opening dst/f for writing would follow the link and change the file outside. The copy has to
    // take the place of the link itself.
    makeLink(secret, Fs::join(dst, "f"));
    makeDir(Fs::join(src, "d"));
    makeDir(dir.file("outside-dir"));
    makeLink(dir.file("outside-dir"), Fs::join(dst, "d"));
    h.answers = {ConflictChoice::overwrite};
    auto jobs = copy({"f", "d"});
    h.runAll();
    // The one question is about "f". A link standing where folder "d" should go is an error, not a
    // conflict, so it fails without asking.
    ASSERT_EQ(h.asked.size(), 1u);
    EXPECT_TRUE(h.asked[0].existing.isLink);  // the conflict is about the link itself
    EXPECT_EQ(jobs[0]->status, TransferStatus::done);
    EXPECT_FALSE(QFileInfo(Fs::join(dst, "f")).isSymLink());
    EXPECT_EQ(readFile(Fs::join(dst, "f")), "new");
    EXPECT_EQ(readFile(secret), "outside");
    // A folder is never merged through a link.
    EXPECT_EQ(errorText(jobs[1]), "Failed: not a folder: " + Fs::join(dst, "d"));
    EXPECT_TRUE(folderNames(dir.file("outside-dir")).isEmpty());
}

TEST_F(TransferQueueTest, NewFilesAreNeverMoreOpenThanTheirSource) {
    writeFile(Fs::join(src, "private"), patterned(2 << 20));
    setMode(Fs::join(src, "private"), 0600);
    writeFile(Fs::join(src, "shared"), "x");
    setMode(Fs::join(src, "shared"), 0644);
    // With no umask a new file shows exactly the mode it was created with; a usual umask could
    // hide one that is too wide. The setting belongs to the whole process, so it is put back after
    // the run.
    const mode_t old = ::umask(0);
    QList<int> seenWhileWriting;
    // The mode is sampled at every notification, because the final mode would not reveal a time
    // during the copy when others could read the partial file.
    tickOnEveryChange([&] {
        for (const QString& name : leftovers(dst))
            if (name.startsWith(QStringLiteral(".private."))) seenWhileWriting << permissionsOf(Fs::join(dst, name));
    });
    copy({"private", "shared"});
    h.runAll();
    ::umask(old);
    // Without this check the loop below would pass on an empty list, having seen no partial file.
    EXPECT_FALSE(seenWhileWriting.isEmpty());
    // The mask 077 picks the bits of group and others: 0600 gives 0, while 0644 would give 044.
    for (int mode : seenWhileWriting) EXPECT_EQ(mode & 077, 0) << std::oct << mode;
    EXPECT_EQ(permissionsOf(Fs::join(dst, "private")), 0600);
    EXPECT_EQ(permissionsOf(Fs::join(dst, "shared")), 0644);
}

TEST_F(TransferQueueTest, ProgressIsThrottledByTheClock) {
    writeFile(Fs::join(src, "big"), patterned(16 * LocalFs::kChunk));
    // Each call uses a clock and harness of its own, so its count starts afresh. Removing the copy
    // at the end keeps the next call from running into a conflict and an extra question.
    auto countWith = [&](Clock::Duration step) {
        FakeClock clock;
        QueueHarness local(clock);
        local.onChange = [&] { clock.advance(step); };
        auto jobs = local.queue.add(fs, fs, {Fs::join(src, "big")}, dst);
        local.runAll();
        EXPECT_EQ(jobs[0]->status, TransferStatus::done);
        QFile::remove(Fs::join(dst, "big"));
        return local.notifications;
    };
    // added, started, planned, the first chunk, finished, pump idle.
    const int still = countWith(0ms);
    EXPECT_EQ(still, 6);
    // Time moves only when something notifies. After the first chunk the clock stands 99 ms on,
    // the next chunk is held back, and so nothing moves it further.
    EXPECT_EQ(countWith(99ms), still);
    // 100 ms after each notification: every chunk and the file's end notify.
    EXPECT_EQ(countWith(100ms), still + 16);
}

TEST_F(TransferQueueTest, ProgressTexts) {
    TransferJob job;
    job.status = TransferStatus::running;
    // Units step by 1024: 1536 / 1024 gives 1.5 KB, and 20 * 1048576 bytes give 20.0 MB. With a
    // total of one file the file count is left out.
    job.bytesDone = 1536;
    job.bytesTotal = 20 * 1048576;
    job.filesTotal = 1;
    EXPECT_EQ(transferStatusText(job, englishTexts()), QStringLiteral("1.5 KB / 20.0 MB"));
    job.filesDone = 3;
    job.filesTotal = 12;
    EXPECT_EQ(transferStatusText(job, englishTexts()), QStringLiteral("3/12 files · 1.5 KB / 20.0 MB"));
    EXPECT_EQ(transferStatusText(job, polishTexts()), QStringLiteral("3/12 plików · 1.5 KB / 20.0 MB"));
    // Polish picks the noun by the total: 22 ends in 2 and takes "pliki", but 12 is one of the
    // teens and takes "plików". The 3 files done play no part.
    job.filesTotal = 22;
    EXPECT_EQ(transferStatusText(job, polishTexts()), QStringLiteral("3/22 pliki · 1.5 KB / 20.0 MB"));
    // The byte and file counts are still set, but a waiting job shows none of them.
    job.status = TransferStatus::queued;
    EXPECT_EQ(transferStatusText(job, englishTexts()), QStringLiteral("Waiting"));
    EXPECT_EQ(transferStatusText(job, polishTexts()), QStringLiteral("Oczekuje"));
}

TEST_F(TransferQueueTest, ShutdownWaitsForTheRunningJobToUnwind) {
    const std::string old = patterned(1000, 9);
    writeFile(Fs::join(src, "big"), patterned(8 << 20));
    writeFile(Fs::join(dst, "big"), old);
    h.answers = {ConflictChoice::overwrite};
    auto jobs = copy({"big"});
    std::optional<Task<void>> stopping;
    tickOnEveryChange([&] {
        // Started once, at the first progress; without the check on `stopping`, later
        // notifications would replace the task that is being waited for.
        if (!stopping && jobs[0]->bytesDone > 0) stopping = h.queue.shutdown(10s);
    });
    // The optional is empty until the callback has run, so it must be seen to hold a task before
    // it is dereferenced below.
    auto started = waitUntilTask([&] { return stopping.has_value(); });
    waitFor(started);
    waitFor(*stopping);
    // Nothing runs any more: the file systems may go now.
    EXPECT_FALSE(h.queue.pumping());
    EXPECT_EQ(jobs[0]->status, TransferStatus::cancelled);
    EXPECT_TRUE(readFile(Fs::join(dst, "big")) == old);
    EXPECT_TRUE(leftovers(dst).isEmpty());
}

TEST_F(TransferQueueTest, QueueDestroyedMidFileLeavesNoPartialFile) {
    // Large enough that a loaded machine is still copying when the queue goes.
    writeFile(Fs::join(src, "big"), patterned(64 << 20));
    // A harness apart from the fixture's can be destroyed in mid-copy while the folders and the
    // file system live on.
    auto queue = std::make_unique<QueueHarness>();
    auto jobs = queue->queue.add(fs, fs, {Fs::join(src, "big")}, dst);
    auto running = waitUntilTask([&] { return jobs[0]->bytesDone > 0; });
    waitFor(running);
    queue.reset();
    // The job is shared, so it can still be watched after the queue has gone. Its status changes
    // as the interrupted copy unwinds, which may be later than reset() returns.
    auto unwound = waitUntilTask([&] { return jobs[0]->status != TransferStatus::running; });
    waitFor(unwound);
    EXPECT_EQ(jobs[0]->status, TransferStatus::cancelled);
    // Polled separately, so the test does not depend on the partial file being removed before the
    // status changes.
    auto clean = waitUntilTask([&] { return folderNames(dst).isEmpty(); });
    EXPECT_NO_THROW(waitFor(clean, 10s));
}

// A tree is planned with a stack of our own and only up to a bound.
TEST_F(TransferQueueTest, PlanningIsBoundedAndWalksDeepTrees) {
    QString deep = Fs::join(src, "deep");
    for (int level = 0; level < 200; ++level) deep = Fs::join(deep, "d");
    makeDir(deep);
    writeFile(Fs::join(deep, "leaf"), "leaf");
    auto jobs = copy({"deep"});
    h.runAll();
    EXPECT_EQ(jobs[0]->status, TransferStatus::done);
    // replace() changes `deep` itself, turning the source path into the same path under dst, so
    // `deep` no longer names the source from here on.
    EXPECT_EQ(readFile(Fs::join(deep.replace(src, dst), "leaf")), "leaf");

    makeDir(Fs::join(src, "wide"));
    for (const char* name : {"a", "b", "c", "d", "e"}) writeFile(Fs::join(src, QStringLiteral("wide/") + name), "x");
    // Five files exceed a bound of 4. The bound is lowered after the deep copy, whose 200 nested
    // folders would not have fitted either.
    ScopedLimit<std::size_t> cap(TransferQueue::maxPlan, 4);
    jobs = copy({"wide"});
    h.runAll();
    EXPECT_EQ(errorText(jobs[0]), "Failed: too many entries: " + Fs::join(src, "wide"));
    // Planning comes before any writing, so a refused tree leaves not even its top folder in dst.
    EXPECT_FALSE(QFileInfo::exists(Fs::join(dst, "wide")));
}
