// The file manager screen against the test sshd's real sftp-server: listing both sides,
// sending folders both ways, drags between the panels and from the desktop, conflicts, the
// file actions with their errors, the keys, and closing in the middle of an upload.

#include <sys/stat.h>

#include <QCheckBox>
#include <QLabel>
#include <QDirIterator>
#include <QProgressBar>
#include <QToolButton>

#include "core/describe/describe_error.h"
#include "core/files/shown_text.h"
#include "file_manager_support.h"
#include "l10n/app_localizations.h"
#include "support/fake_clock.h"
#include "ui/files/file_drag.h"
#include "ui/files/queue_view.h"
#include "ui/kit/navigator.h"
#include "ui/kit/snack_bar.h"
#include "ui/terminal/terminal_tabs_screen.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Gives the text of the first visible snack bar anywhere below the window, or an empty string when
// none shows. Callers compare it with a message, so a bar that has not appeared simply fails the
// match.
QString snackText(QWidget* window) {
    for (SnackBar* bar : window->findChildren<SnackBar*>())
        if (bar->isVisible()) return bar->text();
    return {};
}

// Walks the whole tree, hidden entries included, because a copy under way keeps its bytes in a
// file ending in ".part". It serves both ways: the list must be empty once jobs have ended and
// non-empty in the middle of an upload.
QStringList leftovers(const QString& root) {
    QStringList found;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.endsWith(QStringLiteral(".part"))) found << path;
    }
    return found;
}

using FileManagerScreenTest = FileManagerTest;

// For tests that need no running sshd: the server side is a local folder, or a port where nobody
// answers. The flag is cleared in the constructor because that runs before SetUp.
class OfflineFileManagerTest : public FileManagerTest {
protected:
    OfflineFileManagerTest() { needsSshd_ = false; }
};

}  // namespace

// `remote` is a folder on this same machine, reached by the screen through sshd. That lets the
// test compare both trees directly on disk, without trusting the transfer code to report what it
// wrote.
TEST_F(FileManagerScreenTest, ListsBothSidesAndSendsAFolderUpAndBackByteForByte) {
    Sshd* sshd = startSshd();
    TempDir local;
    TempDir remote;
    TempDir back;
    const QString tree = local.file(QStringLiteral("project"));
    makeDir(tree + QStringLiteral("/src/deep"));
    // 3 MiB + 17 is 3145745 bytes, an odd length, so whatever even block size the copy uses, its
    // last block is a short one.
    writeBytes(tree + QStringLiteral("/big.bin"), patterned(3 * 1024 * 1024 + 17, 3));
    writeBytes(tree + QStringLiteral("/src/main.c"), "int main() { return 0; }\n");
    writeBytes(tree + QStringLiteral("/src/deep/empty"), "");
    // The link lies beside "project", not inside it, so it is listed in the panel but does not
    // belong to the tree that is sent.
    makeLink(tree + QStringLiteral("/src"), local.file(QStringLiteral("link to src")));
    writeBytes(local.file(QStringLiteral("a rather long file name that goes on and on past the column.txt")), "long");
    // The name holds an escape character and a right-to-left override. Drawn raw, the override
    // would turn the ending "txt.exe" into something read as "exe.txt", so the list has to spell
    // both characters out.
    writeBytes(local.file(QString::fromUtf16(u"evil\x1b[31m\u202Etxt.exe")), "x");
    ::chmod(QFile::encodeName(tree + QStringLiteral("/src/main.c")).constData(), 0750);

    SftpDesktopScreen* screen = openScreen(serverHost(*sshd));
    // Waiting for either outcome ends the wait at once when the connection fails, and the next
    // assertion can then print the reason instead of a bare timeout.
    ASSERT_TRUE(waitUntil([&] { return screen->serverReady() || screen->connectionError(); }));
    ASSERT_TRUE(screen->serverReady()) << describeError(texts(), screen->connectionError()).toStdString();
    // openFolder returns only after the listing has finished, which rowOf relies on below. Its
    // ASSERT leaves just the helper, so after a failed open the test still runs on.
    openFolder(screen->localController(), local.path());
    openFolder(screen->serverController(), remote.path());

    // The escaped name shows, and the link has its arrow.
    FileListView* list = screen->localPanel()->list();
    EXPECT_EQ(list->nameText(rowOf(screen->localController(), QStringLiteral("link to src"))),
              QStringLiteral("link to src →"));
    // The row is found by the raw name from the entries, while nameText gives what is drawn. Only
    // the drawn text is escaped; file operations need the real name.
    EXPECT_EQ(list->nameText(rowOf(screen->localController(), QString::fromUtf16(u"evil\x1b[31m\u202Etxt.exe"))),
              QStringLiteral("evil\\x1b[31m\\u202etxt.exe"));

    // Up: the folder selected, sent with the header's button.
    screen->localController()->select(rowOf(screen->localController(), QStringLiteral("project")));
    auto* send = screen->localPanel()->findChild<QToolButton*>(QStringLiteral("send"));
    ASSERT_TRUE(send->isEnabled());
    clickOn(send);
    // A folder is one job, however many files it holds: "project" has three files and still counts
    // as 1. The size check also has to come before the wait, since allEnded is true for an empty
    // queue.
    ASSERT_EQ(screen->queue()->jobs().size(), 1u);
    ASSERT_TRUE(waitUntil([&] { return allEnded(screen->queue()); }, 60000));
    EXPECT_EQ(screen->queue()->jobs()[0]->status, TransferStatus::done);
    // treeOf maps relative paths to bytes and folders to "<dir>", so a missing empty file or a
    // missing folder shows up as a missing key.
    EXPECT_EQ(treeOf(remote.file(QStringLiteral("project"))), treeOf(tree));
    // The server panel shows the new folder (refreshed at the job's end).
    ASSERT_TRUE(waitUntil([&] {
        return !screen->serverController()->loading() &&
               findEntry(screen->serverController()->entries(), QStringLiteral("project"));
    }));

    // Back: a double click is not needed for folders; the context menu sends the selection.
    openFolder(screen->localController(), back.path());
    FilePanel* serverPanel = screen->serverPanel();
    // The menu is built but never popped up, so the test triggers its action directly and then
    // deletes the menu itself.
    QMenu* menu = serverPanel->contextMenu(rowOf(screen->serverController(), QStringLiteral("project")));
    EXPECT_EQ(menuTexts(menu), (QStringList{texts().fmOpen(), texts().fmDownloadToComputer(), texts().fmRename(),
                                            texts().fmPermissions(), texts().deleteAction(), texts().fmNewFolder(),
                                            texts().fmRefresh()}));
    menuAction(menu, texts().fmDownloadToComputer())->trigger();
    delete menu;
    // The upload has already ended, so this wait means something only because trigger() has queued
    // the download before it returns. If queuing became asynchronous, the wait could pass at once
    // and back() would still be the upload.
    ASSERT_TRUE(waitUntil([&] { return allEnded(screen->queue()); }, 60000));
    EXPECT_EQ(screen->queue()->jobs().back()->status, TransferStatus::done);
    EXPECT_EQ(treeOf(back.file(QStringLiteral("project"))), treeOf(tree));
    // treeOf ignores modes, so the permissions are checked separately, after a trip up and down.
    // Qt keeps one hex digit per class of user, owner first: 0750 prints as 7750 for a file of
    // one's own.
    EXPECT_EQ(QStringLiteral("%1").arg(QFileInfo(remote.file(QStringLiteral("project/src/main.c"))).permissions(), 0, 16),
              QStringLiteral("%1").arg(QFileInfo(tree + QStringLiteral("/src/main.c")).permissions(), 0, 16));

    // "Clear finished" empties the list down to the hint.
    auto* clear = screen->queueView()->findChild<QPushButton*>(QStringLiteral("clearFinished"));
    ASSERT_TRUE(clear->isEnabled());
    clickOn(clear);
    EXPECT_TRUE(screen->queue()->jobs().empty());
    EXPECT_TRUE(visibleTexts(*screen->queueView()).contains(texts().fmQueueHint()));

    // Both panels listed (a link, a folder, a long name), light and dark.
    openFolder(screen->localController(), local.path());
    // The server can open the local folder too, as sshd runs on this machine; both panels then
    // show the same entries in the pictures.
    openFolder(screen->serverController(), local.path());
    screen->localController()->select(rowOf(screen->localController(), QStringLiteral("project")));
    themedShots(*windowOf(screen), "file_manager_panels");
}

TEST_F(FileManagerScreenTest, DragsBetweenPanelsAndFromTheDesktop) {
    Sshd* sshd = startSshd();
    TempDir local;
    TempDir remote;
    makeDir(remote.file(QStringLiteral("inbox")));
    writeBytes(local.file(QStringLiteral("one.txt")), "one");
    writeBytes(local.file(QStringLiteral("two.txt")), "two");
    TempDir desktop;
    makeDir(desktop.file(QStringLiteral("photos")));
    writeBytes(desktop.file(QStringLiteral("photos/cat.jpg")), patterned(5000));
    writeBytes(desktop.file(QStringLiteral("note.txt")), "note");

    SftpDesktopScreen* screen = openScreen(serverHost(*sshd));
    ASSERT_TRUE(waitUntil([&] { return screen->serverReady() || screen->connectionError(); }));
    ASSERT_TRUE(screen->serverReady());
    PanelController* localSide = screen->localController();
    PanelController* serverSide = screen->serverController();
    openFolder(localSide, local.path());
    openFolder(serverSide, remote.path());

    // A selection of two dragged onto the "inbox" row of the server panel lands in it.
    localSide->select(rowOf(localSide, QStringLiteral("one.txt")));
    localSide->select(rowOf(localSide, QStringLiteral("two.txt")), true);
    FileListView* serverList = screen->serverPanel()->list();
    // The point is in viewport coordinates, matching the widget that receives the drag events. It
    // is taken while "inbox" is the only row and reused for the next drop, so the row must not
    // move between them.
    const QPoint inboxRow = serverList->rowRect(rowOf(serverSide, QStringLiteral("inbox"))).center();
    // This overload of dropOn frees the data as soon as the drop event has been handled, so the
    // screen has to take the paths out during the event and not later.
    dropOn(serverList->viewport(), inboxRow,
           std::unique_ptr<QMimeData>(screen->router()->makeMime(
               localSide, {local.file(QStringLiteral("one.txt")), local.file(QStringLiteral("two.txt"))})));
    EXPECT_TRUE(screen->serverPanel()->hoverFolder().isEmpty());  // cleared by the drop
    ASSERT_EQ(screen->queue()->jobs().size(), 2u);
    ASSERT_TRUE(waitUntil([&] { return allEnded(screen->queue()); }));
    EXPECT_EQ(readFile(remote.file(QStringLiteral("inbox/one.txt"))), "one");
    EXPECT_EQ(readFile(remote.file(QStringLiteral("inbox/two.txt"))), "two");
    // The panel's open folder must stay without the file: the row under the pointer is the target,
    // not the folder being shown.
    EXPECT_FALSE(QFile::exists(remote.file(QStringLiteral("one.txt"))));

    // Within one panel a drag does nothing.
    dropOn(serverList->viewport(), inboxRow,
           std::unique_ptr<QMimeData>(screen->router()->makeMime(serverSide, {remote.file(QStringLiteral("inbox"))})));
    EXPECT_EQ(screen->queue()->jobs().size(), 2u);

    // The system's file manager: a text/uri-list drop on the server panel uploads into its
    // folder; the same on the local panel does nothing.
    auto uriList = [&] {
        auto* mime = new QMimeData;
        // The raw format is written instead of using setUrls, so the screen gets what another
        // program would hand over: percent-encoded file URLs, each line ended by CR LF.
        mime->setData(QStringLiteral("text/uri-list"),
                      QUrl::fromLocalFile(desktop.file(QStringLiteral("photos"))).toEncoded() + "\r\n" +
                          QUrl::fromLocalFile(desktop.file(QStringLiteral("note.txt"))).toEncoded() + "\r\n");
        return mime;
    };
    // The test keeps ownership here and passes a plain pointer, which picks the dropOn overload
    // that frees nothing. Each drop gets fresh data.
    std::unique_ptr<QMimeData> ignored(uriList());
    dropOn(screen->localPanel()->list()->viewport(), QPoint(20, 20), ignored.get());
    EXPECT_EQ(screen->queue()->jobs().size(), 2u);
    std::unique_ptr<QMimeData> dropped(uriList());
    // Five pixels above the bottom edge is below the single "inbox" row, so the drop hits empty
    // space and goes into the open folder.
    dropOn(serverList->viewport(), QPoint(20, serverList->viewport()->height() - 5), dropped.get());
    // Two jobs from the first drag plus one for the "photos" folder and one for "note.txt" make 4;
    // the ignored drops added none.
    ASSERT_EQ(screen->queue()->jobs().size(), 4u);
    ASSERT_TRUE(waitUntil([&] { return allEnded(screen->queue()); }));
    EXPECT_EQ(treeOf(remote.file(QStringLiteral("photos"))), treeOf(desktop.file(QStringLiteral("photos"))));
    EXPECT_EQ(readFile(remote.file(QStringLiteral("note.txt"))), "note");
    EXPECT_FALSE(screen->serverPanel()->dropHighlighted());
}

TEST_F(OfflineFileManagerTest, ConflictDialogAnswersWithEachButton) {
    struct Case {
        QString button;
        // The expected status of the first job only, the one for a.txt.
        TransferStatus status;
        std::string first;   // the target's bytes after the job
        bool askedAgain;     // the second file of the drop asks as well
    };
    const AppLocalizations& l10n = texts();
    // Two files collide, so each answer is tested on the next file too. With "Overwrite" a.txt is
    // replaced and the dialog returns for b.txt; with "Overwrite all" the first answer settles
    // both. Cancelling ends a.txt's job alone, hence the extra answer further down.
    const std::vector<Case> cases = {
        {l10n.fmOverwrite(), TransferStatus::done, "new", true},
        {l10n.fmSkip(), TransferStatus::skipped, "old", true},
        {l10n.fmOverwriteAll(), TransferStatus::done, "new", false},
        {l10n.fmSkipAll(), TransferStatus::skipped, "old", false},
        {l10n.fmCancelTransfer(), TransferStatus::cancelled, "old", false},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.button.toStdString());
        // Folders and screen are new for each case, so an answer given for all files cannot carry
        // over into the next one.
        TempDir from;
        TempDir into;
        for (const char* name : {"a.txt", "b.txt"}) {
            writeBytes(from.file(QString::fromUtf8(name)), "new");
            writeBytes(into.file(QString::fromUtf8(name)), "old");
        }
        SftpDesktopScreen* screen = openLocalScreen();
        ASSERT_TRUE(waitUntil([&] { return screen->serverReady(); }));
        openFolder(screen->localController(), from.path());
        openFolder(screen->serverController(), into.path());
        // With no target folder given, the files go to the folder open in the other panel, where
        // both names are already taken.
        screen->requestTransfer(screen->localController(), {from.file(QStringLiteral("a.txt")), from.file(QStringLiteral("b.txt"))},
                                std::nullopt);
        QDialog* dialog = waitForDialog(QStringLiteral("conflictDialog"));
        ASSERT_NE(dialog, nullptr);
        const QStringList shown = visibleTexts(*dialog);
        EXPECT_TRUE(shown.contains(l10n.fmConflictTitle(QStringLiteral("a.txt")))) << shown.join(u'|').toStdString();
        // "3 B" is the length of "old", and of "new" as well; change the contents and this text
        // has to follow.
        EXPECT_TRUE(shown.contains(l10n.fmConflictText(into.file(QStringLiteral("a.txt")), QStringLiteral("3 B"))));
        if (each.button == l10n.fmOverwrite()) themedShots(*dialog, "file_manager_conflict");
        clickOn(findButton(*dialog, each.button));
        // Where no second question is expected, nothing answers one: a dialog that appeared anyway
        // would keep the job from ending and fail the wait below.
        if (each.askedAgain) answer("conflictDialog", each.button);
        // "Cancel transfer" stops the job asked about; the next one still asks.
        if (each.button == l10n.fmCancelTransfer()) answer("conflictDialog", l10n.fmSkip());
        ASSERT_TRUE(waitUntil([&] { return allEnded(screen->queue()); }));
        EXPECT_EQ(screen->queue()->jobs()[0]->status, each.status);
        EXPECT_EQ(readFile(into.file(QStringLiteral("a.txt"))), each.first);
        EXPECT_EQ(readFile(into.file(QStringLiteral("b.txt"))), each.button == l10n.fmCancelTransfer() ? "old" : each.first);
        EXPECT_TRUE(leftovers(into.path()).isEmpty());
        // Destroys the screen while `from` and `into` still exist. Left to TearDown, it would
        // outlive the folders its panels show.
        closeScreen(screen);
    }
}

TEST_F(OfflineFileManagerTest, AFolderIntoItselfIsRefusedWithAMessage) {
    TempDir dir;
    makeDir(dir.file(QStringLiteral("loop/inner")));
    SftpDesktopScreen* screen = openLocalScreen();
    ASSERT_TRUE(waitUntil([&] { return screen->serverReady(); }));
    openFolder(screen->localController(), dir.path());
    // The server side is a local file system here, so both panels see one tree and the target,
    // loop/inner, really lies inside the folder being sent.
    openFolder(screen->serverController(), dir.file(QStringLiteral("loop/inner")));
    screen->localController()->select(rowOf(screen->localController(), QStringLiteral("loop")));
    screen->localPanel()->sendSelection();
    // Checked without waiting: the refusal happens inside sendSelection, before a job is made.
    EXPECT_TRUE(screen->queue()->jobs().empty());
    EXPECT_EQ(snackText(windowOf(screen)), texts().fmIntoItself(QStringLiteral("loop")));
    EXPECT_EQ(folderNames(dir.file(QStringLiteral("loop/inner"))), QStringList());
}

TEST_F(OfflineFileManagerTest, KeysClicksAndFileActionsWithTheirErrors) {
    FakeClock clock;
    TempDir dir;
    makeDir(dir.file(QStringLiteral("folder")));
    writeBytes(dir.file(QStringLiteral("a.txt")), "a");
    writeBytes(dir.file(QStringLiteral("b.txt")), "b");
    TempDir other;
    SftpDesktopScreen* screen = openLocalScreen(clock);
    ASSERT_TRUE(waitUntil([&] { return screen->serverReady(); }));
    PanelController* panel = screen->localController();
    FilePanel* view = screen->localPanel();
    openFolder(panel, dir.path());
    openFolder(screen->serverController(), other.path());
    // After a dialog the window system gives the window back its focus; offscreen, we do.
    const auto focusList = [&] {
        windowOf(screen)->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(windowOf(screen)));
        view->list()->setFocus();
    };
    const auto clickName = [&](const QString& name, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // The row is looked up at each click, so the click follows the name even when a refresh
        // has moved it.
        const QPoint at = view->list()->rowRect(rowOf(panel, name)).center();
        QTest::mouseClick(view->list()->viewport(), Qt::LeftButton, modifiers, at);
    };

    // Two clicks 400 ms apart are two clicks; closer, a double click opens the folder.
    clickName(QStringLiteral("folder"));
    clock.advance(std::chrono::milliseconds(400));
    clickName(QStringLiteral("folder"));
    EXPECT_EQ(panel->path(), dir.path());
    // With the first click at 0 ms, the second came at 400 and the third comes at 799. The gap of
    // 399 is the largest that still makes a double click; exactly 400 does not.
    clock.advance(std::chrono::milliseconds(399));
    clickName(QStringLiteral("folder"));
    ASSERT_TRUE(waitUntil([&] { return panel->path() == dir.file(QStringLiteral("folder")); }));
    ASSERT_EQ(QApplication::focusWidget(), view->list());
    pressKey(Qt::Key_Backspace);
    // The path alone is not enough: the clicks below need the rows, so loading has to be over as
    // well.
    ASSERT_TRUE(waitUntil([&] { return panel->path() == dir.path() && !panel->loading(); }));

    // Shift-click picks the range; Ctrl+A all; a double click on a file sends it.
    clock.advance(std::chrono::seconds(1));
    clickName(QStringLiteral("folder"));
    // A second on the fake clock is well over the 400 ms limit, so this click cannot pair up with
    // the one before it.
    clock.advance(std::chrono::seconds(1));
    clickName(QStringLiteral("b.txt"), Qt::ShiftModifier);
    // The panel lists folders ahead of files, so the range from "folder" to "b.txt" takes in a.txt
    // between them.
    EXPECT_EQ(namesOf(panel->selection()), (QStringList{"folder", "a.txt", "b.txt"}));
    clock.advance(std::chrono::seconds(1));
    // Without this plain click all three rows would still be selected, and the count after Ctrl+A
    // would prove nothing.
    clickName(QStringLiteral("a.txt"));
    pressKey(Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(panel->selection().size(), 3u);
    clock.advance(std::chrono::seconds(1));
    // The clock stands still between these two clicks, so they are 0 ms apart and count as a
    // double click.
    clickName(QStringLiteral("a.txt"));
    clickName(QStringLiteral("a.txt"));
    // The queue must also be non-empty, since allEnded holds for a queue without jobs and the wait
    // could end before the transfer was even queued.
    ASSERT_TRUE(waitUntil([&] { return allEnded(screen->queue()) && !screen->queue()->jobs().empty(); }));
    EXPECT_EQ(readFile(other.file(QStringLiteral("a.txt"))), "a");

    // F2 renames; onto an existing name it is refused and says so, and nothing is replaced.
    pressKey(Qt::Key_F2);
    QDialog* rename = waitForDialog(QStringLiteral("nameDialog"));
    ASSERT_NE(rename, nullptr);
    auto* field = rename->findChild<QLineEdit*>(QStringLiteral("name"));
    EXPECT_EQ(field->text(), QStringLiteral("a.txt"));
    replaceText(field, QStringLiteral("b.txt"));
    pressKey(Qt::Key_Return);
    // An empty reason leaves just the fixed start of the error message, so the check does not
    // depend on the system's wording. It needs a translation that puts the reason last.
    ASSERT_TRUE(waitUntil([&] { return snackText(windowOf(screen)).startsWith(texts().fmFileError(QString())); }));
    EXPECT_EQ(readFile(dir.file(QStringLiteral("b.txt"))), "b");
    EXPECT_EQ(readFile(dir.file(QStringLiteral("a.txt"))), "a");

    // Unsafe names do nothing and say nothing.
    for (const QString& name : {QStringLiteral(".."), QStringLiteral("x/y"), QStringLiteral("   ")}) {
        focusList();
        pressKey(Qt::Key_F2);
        QDialog* again = waitForDialog(QStringLiteral("nameDialog"));
        ASSERT_NE(again, nullptr);
        again->findChild<QLineEdit*>(QStringLiteral("name"))->setText(name);
        clickOn(findButton(*again, texts().save()));
        // Lets pending events run, so that a rename wrongly started by one of these names has its
        // chance to show in the folder check after the loop.
        settle();
    }
    EXPECT_EQ(folderNames(dir.path()), (QStringList{"a.txt", "b.txt", "folder"}));

    // New folder, then one where a file is: the error shows.
    QMenu* menu = view->contextMenu(std::nullopt);
    // Without a row the menu is the one for the empty part of the list, and the new folder goes
    // into the open folder.
    menuAction(menu, texts().fmNewFolder())->trigger();
    delete menu;
    QDialog* name = waitForDialog(QStringLiteral("nameDialog"));
    ASSERT_NE(name, nullptr);
    // The spaces around the name are cut off: the folder made is "made". The blank name above
    // comes to nothing by the same rule.
    name->findChild<QLineEdit*>(QStringLiteral("name"))->setText(QStringLiteral("  made  "));
    clickOn(findButton(*name, texts().save()));
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(dir.file(QStringLiteral("made"))).isDir(); }));

    // Delete with the key: the dialog, then gone; the local panel offers no permissions.
    ASSERT_TRUE(waitUntil([&] { return !panel->loading() && findEntry(panel->entries(), QStringLiteral("made")); }));
    panel->select(rowOf(panel, QStringLiteral("made")));
    QMenu* local = view->contextMenu(rowOf(panel, QStringLiteral("made")));
    EXPECT_FALSE(menuTexts(local).contains(texts().fmPermissions()));
    delete local;
    focusList();
    pressKey(Qt::Key_Delete);
    QDialog* confirm = waitForDialog(QStringLiteral("deleteDialog"));
    ASSERT_NE(confirm, nullptr);
    EXPECT_TRUE(visibleTexts(*confirm).contains(texts().fmDeleteOneTitle(QStringLiteral("made"))));
    clickOn(findButton(*confirm, texts().deleteAction()));
    ASSERT_TRUE(waitUntil([&] { return !QFile::exists(dir.file(QStringLiteral("made"))); }));
}

TEST_F(FileManagerScreenTest, PermissionsKeepSetuidAndOnlyChangeTheNineBits) {
    Sshd* sshd = startSshd();
    TempDir remote;
    writeBytes(remote.file(QStringLiteral("tool")), "#!/bin/sh\n");
    // Asserted because the setuid bit is the point of the test; without it at the start, the last
    // check could not hold.
    ASSERT_EQ(::chmod(QFile::encodeName(remote.file(QStringLiteral("tool"))).constData(), 04755), 0);
    SftpDesktopScreen* screen = openScreen(serverHost(*sshd));
    ASSERT_TRUE(waitUntil([&] { return screen->serverReady() || screen->connectionError(); }));
    ASSERT_TRUE(screen->serverReady());
    openFolder(screen->serverController(), remote.path());
    const int row = rowOf(screen->serverController(), QStringLiteral("tool"));
    QMenu* menu = screen->serverPanel()->contextMenu(row);
    menuAction(menu, texts().fmPermissions())->trigger();
    delete menu;
    QDialog* dialog = waitForDialog(QStringLiteral("chmodDialog"));
    ASSERT_NE(dialog, nullptr);
    auto* summary = dialog->findChild<QLabel*>(QStringLiteral("modeSummary"));
    EXPECT_EQ(summary->text(), QStringLiteral("755  rwxr-xr-x"));
    // The boxes are numbered by bit position: 1 << 4 is octal 020, and 0755 with 020 added is
    // 0775.
    clickOn(dialog->findChild<QCheckBox*>(QStringLiteral("bit4")));  // group write
    EXPECT_EQ(summary->text(), QStringLiteral("775  rwxrwxr-x"));
    themedShots(*dialog, "file_manager_permissions");
    clickOn(findButton(*dialog, texts().save()));
    struct stat status {};
    ASSERT_TRUE(waitUntil([&] {
        ::stat(QFile::encodeName(remote.file(QStringLiteral("tool"))).constData(), &status);
        // Only the nine bits decide when the change has arrived. `status` keeps the last reading,
        // so the check after the wait can look at the wider mask 07777 and catch a lost setuid
        // bit: 0775 instead of 04775.
        return (status.st_mode & 0777) == 0775;
    }));
    EXPECT_EQ(status.st_mode & 07777, 04775u);
}

TEST_F(FileManagerScreenTest, ClosingMidUploadLeavesNoPartialFile) {
    Sshd* sshd = startSshd();
    TempDir local;
    TempDir remote;
    // 256 MiB keeps the upload busy long after the 4 MiB mark awaited below, leaving time for the
    // pictures and for closing while it still runs.
    writeBytes(local.file(QStringLiteral("huge.bin")), patterned(256 * 1024 * 1024, 9));
    SftpDesktopScreen* screen = openScreen(serverHost(*sshd));
    ASSERT_TRUE(waitUntil([&] { return screen->serverReady() || screen->connectionError(); }));
    ASSERT_TRUE(screen->serverReady());
    openFolder(screen->localController(), local.path());
    openFolder(screen->serverController(), remote.path());
    screen->requestTransfer(screen->localController(), {local.file(QStringLiteral("huge.bin"))}, std::nullopt);
    TransferQueue* queue = screen->queue();
    ASSERT_TRUE(waitUntil([&] { return queue->jobs()[0]->bytesDone > 4 * 1024 * 1024; }, 60000));
    QWidget* row = screen->queueView()->rowOf(queue->jobs()[0].get());
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->findChild<QProgressBar*>(QStringLiteral("jobProgress"))->isVisible());
    themedShots(*windowOf(screen), "file_manager_transfer");
    // Without this the final check could pass for an upload that never wrote anything.
    EXPECT_FALSE(leftovers(remote.path()).isEmpty());  // the copy is under way

    // Destroys the window with everything in it, so `row` dangles from here on. What follows is
    // observed from outside, through sshd's connections and the folder itself.
    closeScreen(screen);
    // The session closes only after the job has unwound.
    ASSERT_TRUE(waitUntil([&] { return sshd->connectionPids().isEmpty(); }, 20000));
    settle();
    // Neither the ".part" file nor a cut-off "huge.bin" may remain.
    EXPECT_EQ(folderNames(remote.path()), QStringList());
}

TEST_F(OfflineFileManagerTest, AServerThatDoesNotAnswerShowsTheErrorInPlaceOfThePanel) {
    auto host = std::make_shared<Host>(QStringList{QStringLiteral("127.0.0.1")}, QStringLiteral("nowhere"),
                                       QStringLiteral("user"));
    // A port that was just found free has nobody listening, so the connection attempt fails
    // without any server being involved.
    host->port = freePort();
    SftpDesktopScreen* screen = openScreen(host);
    ASSERT_TRUE(waitUntil([&] { return screen->connectionError() != nullptr; }, 30000));
    auto* error = screen->findChild<QLabel*>(QStringLiteral("serverError"));
    ASSERT_TRUE(error->isVisible());
    EXPECT_TRUE(error->text().startsWith(texts().fmFileError(QString()))) << error->text().toStdString();
    // Nothing can be transferred without the server side.
    screen->requestTransfer(screen->localController(), {QStringLiteral("/etc/hostname")}, std::nullopt);
    // The request is dropped at once, so there is nothing to wait for; the path is never copied.
    EXPECT_TRUE(screen->queue()->jobs().empty());
    themedShots(*windowOf(screen), "file_manager_server_error");
}

TEST_F(FileManagerScreenTest, TerminalMenuOpensFilesOverTheTabsAndBackLeavesTheSessionAlone) {
    Sshd* sshd = startSshd();
    HostPtr host = serverHost(*sshd);
    waitFor(state->addAll({host}));
    // A main window's page stack with a root page, as the app has it.
    Navigator navigator;
    auto* root = new QLabel(QStringLiteral("servers"));
    navigator.push(root);
    navigator.resize(1000, 640);
    navigator.show();
    openTerminal(root, *state, TerminalTarget(host));
    auto* tabs = qobject_cast<TerminalTabsScreen*>(navigator.top());
    ASSERT_NE(tabs, nullptr);
    TerminalScreen* terminal = tabs->screen(0);
    ASSERT_TRUE(waitUntil([&] { return terminal->linkState() == LinkState::connected; }));
    // The later checks are relative to this count, so they hold however many processes sshd shows
    // for one connection of the terminal.
    const int connections = int(sshd->connectionPids().size());

    clickOn(terminal->findChild<QToolButton*>(QStringLiteral("terminalMenuButton")));
    QMenu* menu = nullptr;
    // The assignment inside the condition is intended: the wait ends when the menu exists, and
    // `menu` then points to it.
    ASSERT_TRUE(waitUntil([&] { return (menu = terminal->findChild<QMenu*>(QStringLiteral("terminalMenu"))); }));
    QAction* files = menu->findChild<QAction*>(QStringLiteral("files"));
    ASSERT_NE(files, nullptr);
    EXPECT_EQ(files->text(), texts().menuFiles());
    // A real click at the entry's place, not trigger(), so the menu also closes as it does for a
    // user.
    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(files).center());

    SftpDesktopScreen* screen = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (screen = qobject_cast<SftpDesktopScreen*>(navigator.top())); }));
    ASSERT_TRUE(waitUntil([&] { return screen->serverReady() || screen->connectionError(); }));
    ASSERT_TRUE(screen->serverReady()) << describeError(texts(), screen->connectionError()).toStdString();
    // No folder was asked for, so the panel opens one by itself; the test requires just that some
    // path is set once loading is over.
    ASSERT_TRUE(waitUntil([&] { return !screen->serverController()->loading(); }));
    EXPECT_FALSE(screen->serverController()->path().isEmpty());
    // Its own connection: the terminal's stays as it was.
    EXPECT_EQ(int(sshd->connectionPids().size()), connections + 1);
    EXPECT_EQ(terminal->linkState(), LinkState::connected);

    clickOn(screen->findChild<QToolButton*>(QStringLiteral("back")));
    ASSERT_TRUE(waitUntil([&] { return navigator.top() == tabs; }));
    // The page is gone before its connection is, so the count is awaited. It must come back to
    // exactly the earlier value: lower would mean that the terminal's session was closed too.
    ASSERT_TRUE(waitUntil([&] { return int(sshd->connectionPids().size()) == connections; }, 20000));
    EXPECT_EQ(terminal->linkState(), LinkState::connected);
}
