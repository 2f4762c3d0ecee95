// The terminal screen against a real sshd with the agent stand-in: connecting with the
// trust and password questions, how a session ends, and replayed history.

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <QClipboard>
#include <QLabel>
#include <QSemaphore>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTextDocument>
#include <QMouseEvent>
#include <QTest>
#include <QPushButton>

#include "core/async/background.h"
#include "core/diag/diag.h"

#include "core/session/agent_session.h"
#include "l10n/app_localizations.h"
#include "ui/kit/snack_bar.h"
#include "ui/terminal/primary_selection.h"
#include "ui/theme/app_theme.h"
#include "workspace_support.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {

QPushButton* button(QWidget& root, const char* name) {
    return root.findChild<QPushButton*>(QString::fromUtf8(name));
}

bool endedBarShown(TerminalScreen& screen) {
    QWidget* bar = screen.findChild<QWidget*>(QStringLiteral("endedBar"));
    return bar && bar->isVisibleTo(&screen);
}

void setTheme(AppState& state, ThemeMode mode) {
    waitFor(state.settings().update([mode](SettingsValues& values) { values.themeMode = mode; }));
    applyAppTheme(state.settings());
}

using WorkspaceScreenTest = WorkspaceTest;

// Screens of a host nobody answers for: what the screen does on its own needs no server.
class OfflineScreenTest : public WorkspaceTest {
protected:
    OfflineScreenTest() { needsSshd_ = false; }
};

}  // namespace

TEST_F(WorkspaceScreenTest, FirstConnectAsksTrustOnceAndTheAddressThatAnsweredGoesFirst) {
    Sshd* sshd = startSshd();
    sshd->installAgent();
    // Nothing listens on the first address's port: the second one answers.
    HostPtr host = hostFor(*sshd, "web", SessionMode::agent);
    host->addresses = {QStringLiteral("127.0.0.3"), QStringLiteral("127.0.0.1")};
    waitFor(state->addAll({host}));
    DialogScript dialogs;
    dialogs.answer = [](QDialog*) { return texts().trustAction(); };

    TerminalScreen* screen = open(TerminalTarget(host));
    ASSERT_TRUE(waitUntil([&] { return screen->linkState() == LinkState::connected; }));
    EXPECT_EQ(dialogs.seen[QStringLiteral("trustDialog")], 1);
    EXPECT_EQ(host->fingerprint, sshd->hostFingerprint());
    EXPECT_EQ(host->addresses, (QStringList{QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.3")}));
    ASSERT_TRUE(waitUntil([&] {
        const std::string saved = readFile(state->hostStore().path());
        return saved.find(sshd->hostFingerprint().toStdString()) != std::string::npos &&
               saved.find("\"127.0.0.1\",\"127.0.0.3\"") != std::string::npos;
    }));
    ASSERT_TRUE(host->lastSessionId);  // the new session's id, for the next open

    // A cut: the pinned key races both addresses and nobody is asked again.
    sshd->killConnections();
    ASSERT_TRUE(waitUntil([&] { return screen->linkState() == LinkState::reconnecting; }));
    ASSERT_TRUE(waitUntil([&] { return screen->linkState() == LinkState::connected; }));
    EXPECT_EQ(dialogs.seen[QStringLiteral("trustDialog")], 1);
}

TEST_F(WorkspaceScreenTest, RefusedPasswordEndsWithTheRedLineAndKeepsTheSession) {
    if (!Sshd::ensurePasswordUser()) GTEST_SKIP() << "cannot make the password user";
    SshdOptions options;
    options.passwordLogin = true;
    Sshd* sshd = startSshd(options);
    HostPtr host = hostFor(*sshd, "db", SessionMode::agent);
    host->user = Sshd::passwordUser();
    host->auth = AuthMethod::password;
    host->fingerprint = sshd->hostFingerprint();
    host->lastSessionId = QStringLiteral("kept-id");
    waitFor(state->upsert(host, QStringLiteral("not the password")));
    DialogScript dialogs;
    dialogs.answer = [](QDialog*) { return texts().cancel(); };  // no new password

    TerminalScreen* screen = open(TerminalTarget(host));
    ASSERT_TRUE(waitUntil([&] { return screen->linkState() == LinkState::ended; }, 30000));
    EXPECT_EQ(dialogs.seen[QStringLiteral("passwordDialog")], 1);  // asked again once
    // The closing lines reach the view on its next output pass.
    EXPECT_TRUE(waitUntil([&] { return screenText(*screen).contains(QStringLiteral("[session ended]")); }));
    const QString text = screenText(*screen);
    EXPECT_TRUE(text.contains(QStringLiteral("[session ended]"))) << text.toStdString();
    EXPECT_TRUE(text.contains(texts().passwordRefusedLine().left(40))) << text.toStdString();
    EXPECT_EQ(host->lastSessionId, QStringLiteral("kept-id"));
    EXPECT_TRUE(endedBarShown(*screen));
    EXPECT_EQ(button(*screen, "againButton")->text(), QStringLiteral("Connect again"));

    // "Connect again" asks for a fresh screen on the same server.
    std::optional<TerminalTarget> replacement;
    QObject::connect(screen, &TerminalScreen::replaceRequested,
                     [&](const TerminalTarget& target) { replacement = target; });
    clickOn(button(*screen, "againButton"));
    ASSERT_TRUE(replacement);
    EXPECT_EQ(replacement->host, host);
    EXPECT_FALSE(replacement->newSession);
}

TEST_F(WorkspaceScreenTest, ExitZeroWritesTheDimLineAndOffersANewSession) {
    Sshd* sshd = startSshd();
    HostPtr host = hostFor(*sshd, "plain", SessionMode::plain);
    host->fingerprint = sshd->hostFingerprint();
    waitFor(state->addAll({host}));
    setTheme(*state, ThemeMode::light);

    TerminalScreen* screen = open(TerminalTarget(host));
    ASSERT_TRUE(waitUntil([&] { return screen->linkState() == LinkState::connected; }));
    typeInto(*screen, QStringLiteral("exit 0\r"));
    ASSERT_TRUE(waitUntil([&] { return screen->linkState() == LinkState::ended; }));
    ASSERT_TRUE(waitUntil([&] { return screenText(*screen).contains(QStringLiteral("[session ended, code 0]")); }));
    EXPECT_TRUE(endedBarShown(*screen));
    EXPECT_EQ(button(*screen, "againButton")->text(), QStringLiteral("New session"));
    EXPECT_EQ(button(*screen, "closeButton")->text(), QStringLiteral("Close"));
    // "Close" outlined, the way on filled, side by side at the same width.
    EXPECT_EQ(button(*screen, "closeButton")->property("kind").toString(), QStringLiteral("outlined"));
    EXPECT_EQ(button(*screen, "againButton")->property("kind").toString(), QStringLiteral("filled"));
    EXPECT_EQ(button(*screen, "closeButton")->width(), button(*screen, "againButton")->width());
    saveScreenshot(*screen->window(), QStringLiteral("terminal-ended-light"));
    setTheme(*state, ThemeMode::dark);
    settle();
    saveScreenshot(*screen->window(), QStringLiteral("terminal-ended-dark"));
}

TEST_F(WorkspaceScreenTest, ReconnectingBannerShowsTheLastError) {
    Sshd* sshd = startSshd();
    sshd->installAgent();
    HostPtr host = hostFor(*sshd, "web", SessionMode::agent);
    host->fingerprint = sshd->hostFingerprint();
    waitFor(state->addAll({host}));
    setTheme(*state, ThemeMode::light);

    TerminalScreen* screen = open(TerminalTarget(host));
    ASSERT_TRUE(waitUntil([&] { return screen->linkState() == LinkState::connected; }));
    typeInto(*screen, QStringLiteral("ls --color=always /\r"));
    ASSERT_TRUE(waitUntil([&] { return screenText(*screen).contains(QStringLiteral("proc")); }));
    sshd->stop();  // the server is gone: every attempt fails
    QLabel* banner = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        banner = nullptr;
        for (QLabel* label : screen->findChildren<QLabel*>())
            if (label->isVisibleTo(screen) && label->text().startsWith(QStringLiteral("Reconnecting…")) &&
                label->text().contains(u'('))
                banner = label;
        return banner != nullptr;
    }, 30000));
    saveScreenshot(*screen->window(), QStringLiteral("terminal-reconnecting-light"));
    setTheme(*state, ThemeMode::dark);
    settle();
    saveScreenshot(*screen->window(), QStringLiteral("terminal-reconnecting-dark"));
}

TEST_F(WorkspaceScreenTest, RepliesToQueriesInReplayedHistoryAreNotSent) {
    Sshd* sshd = startSshd();
    sshd->installAgent();
    HostPtr host = hostFor(*sshd, "web", SessionMode::agent);
    host->fingerprint = sshd->hostFingerprint();
    waitFor(state->addAll({host}));

    // Live output with a cursor position query: the terminal answers, and the program sees
    // the answer (the tty echoes it as ^[[1;1R).
    TerminalTarget target(host);
    NewSession probe;
    probe.name = QStringLiteral("probe");
    probe.cmd = QStringLiteral("printf '\\033[H\\033[2J\\033[6n'; cat -v");
    target.newSession = probe;
    TerminalScreen* first = open(target);
    ASSERT_TRUE(waitUntil([&] { return screenText(*first).contains(QStringLiteral("^[[1;1R")); }));
    ASSERT_TRUE(host->lastSessionId);
    closeWindows();  // detaches; the session lives on in the agent

    // The same session opened again: its history comes back as replay, query included,
    // and this time the answer is dropped.
    Diag::instance().resetForTesting();
    TerminalScreen* second = open(TerminalTarget(host));
    ASSERT_TRUE(waitUntil([&] { return screenText(*second).contains(QStringLiteral("^[[1;1R")); }));
    EXPECT_TRUE(logText().contains(QStringLiteral("drop terminal reply during history replay")));
    typeInto(*second, QStringLiteral("x\r"));
    // cat -v prints the line it read: one answer (the live one) and the x.
    ASSERT_TRUE(waitUntil([&] { return screenText(*second).contains(QStringLiteral("^[[1;1Rx\n^[[1;1Rx")); }))
        << screenText(*second).toStdString();
    EXPECT_EQ(screenText(*second).count(QStringLiteral("1;1R")), 2);
}

namespace {

// A screen whose server never answers (nothing listens on its port): for what the screen
// does on its own.
HostPtr unreachableHost() {
    auto host = std::make_shared<Host>(QStringList{QStringLiteral("127.0.0.1")}, QStringLiteral("nowhere"),
                                       QStringLiteral("root"));
    host->port = freePort();
    host->mode = SessionMode::plain;
    return host;
}

void dragSelect(TerminalView& view, int fromColumn, int fromRow, int toColumn, int toRow) {
    const QPoint from = view.cellRect(fromColumn, fromRow).center();
    const QPoint to = view.cellRect(toColumn, toRow).center();
    QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, from);
    QMouseEvent move(QEvent::MouseMove, to, view.mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &move);
    QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, to);
}

}  // namespace

TEST_F(OfflineScreenTest, LatchedModifiersApplyToTheNextKeyOnly) {
    TerminalScreen* screen = open(TerminalTarget(unreachableHost()));
    struct Case {
        bool ctrl, alt;
        QByteArray typed, sent;
        bool stillArmed;
    };
    const Case cases[] = {
        {false, false, "a", "a", false},
        {true, false, "a", "\x01", false},
        {true, false, "C", "\x03", false},
        {true, false, "[", "\x1b", false},
        {true, false, "1", "1", false},            // no control form: sent as typed
        {true, false, "@", QByteArray(1, '\0'), false},
        {true, false, "_", "\x1f", false},
        {true, false, "`", "`", false},            // past 0x5F, and it has no upper case
        {true, false, "\x7f", "\x7f", false},
        // Letters outside ASCII whose Unicode upper case is an ASCII letter keep their form.
        {true, false, "\xc4\xb1", "\xc4\xb1", false},  // dotless i, upper case "I" (would be Tab)
        {true, false, "\xc5\xbf", "\xc5\xbf", false},  // long s, upper case "S" (would be ^S)
        {true, false, "\xc3\xa9", "\xc3\xa9", false},  // e acute
        {true, true, "\xc4\xb1", "\x1b\xc4\xb1", false},
        {true, false, "\x1b[A", "\x1b[A", true},   // an arrow key leaves the latch armed
        {false, true, "x", "\x1bx", false},
        {true, true, "c", "\x1b\x03", false},
        {false, true, "\x1bOP", "\x1bOP", true},   // F1 too
    };
    for (const Case& c : cases) {
        screen->setLatches(c.ctrl, c.alt);
        EXPECT_EQ(screen->applyModifiers(c.typed), c.sent) << c.typed.toHex().toStdString();
        EXPECT_EQ(screen->ctrlLatched() || screen->altLatched(), c.stillArmed) << c.typed.toHex().toStdString();
    }
}

TEST_F(OfflineScreenTest, SelectionBarMovesDownForASelectionNearTheTop) {
    TerminalScreen* screen = open(TerminalTarget(unreachableHost()));
    TerminalView* view = screen->view();
    QByteArray text = "\x1b[H\x1b[2J";
    for (int i = 0; i < 20; ++i) text += "line " + QByteArray::number(i) + "   \r\n";
    view->feed(text);
    ASSERT_TRUE(waitUntil([&] { return view->pendingOutput() == 0 && view->rowText(19) == QStringLiteral("line 19"); }));
    QWidget* bar = screen->findChild<QWidget*>(QStringLiteral("selectionBar"));

    const QRect viewArea = view->geometry();
    const int rows = view->rows();

    dragSelect(*view, 0, 10, 9, 11);
    settle();
    ASSERT_TRUE(bar->isVisibleTo(screen));
    EXPECT_EQ(bar->y(), viewArea.top());  // over the terminal's first rows
    EXPECT_EQ(view->selectedText(), QStringLiteral("line 10\nline 11"));
    saveScreenshot(*screen->window(), QStringLiteral("terminal-selection-bar-top"));

    dragSelect(*view, 0, 1, 9, 2);
    settle();
    ASSERT_TRUE(bar->isVisibleTo(screen));
    EXPECT_EQ(bar->geometry().bottom(), viewArea.bottom());  // over its last ones instead
    saveScreenshot(*screen->window(), QStringLiteral("terminal-selection-bar-bottom"));
    // Lying over the terminal, the bar never changes its size.
    EXPECT_EQ(view->geometry(), viewArea);
    EXPECT_EQ(view->rows(), rows);

    // "Copy" puts the text on the clipboard and ends the selection.
    clickOn(button(*screen, "copyButton"));
    settle();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("line 1\nline 2"));
    EXPECT_FALSE(view->hasSelection());
    EXPECT_FALSE(bar->isVisibleTo(screen));
}

namespace {

// Pages that report any access once armed: a fault unprotects them, counts, and lets the
// access go on. An object built in them and destroyed shows whether anything touches it
// after its end, without depending on how the allocator reuses freed memory.
class WatchedPages {
public:
    explicit WatchedPages(std::size_t size) {
        const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        size_ = (size + page - 1) / page * page;
        base_ = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        current_ = this;
        struct sigaction action {};
        action.sa_sigaction = &WatchedPages::onFault;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGSEGV, &action, &previous_);
    }
    ~WatchedPages() {
        ::sigaction(SIGSEGV, &previous_, nullptr);
        current_ = nullptr;
        ::munmap(base_, size_);
    }
    void* data() const { return base_; }
    void arm() { ::mprotect(base_, size_, PROT_NONE); }
    int faults() const { return faults_; }

private:
    static void onFault(int, siginfo_t* info, void*) {
        WatchedPages* self = current_;
        auto* at = static_cast<char*>(info->si_addr);
        auto* base = self ? static_cast<char*>(self->base_) : nullptr;
        if (!self || at < base || at >= base + self->size_) {
            ::sigaction(SIGSEGV, &self->previous_, nullptr);  // not ours: fault as usual
            return;
        }
        self->faults_ = self->faults_ + 1;
        ::mprotect(self->base_, self->size_, PROT_READ | PROT_WRITE);
    }

    static inline WatchedPages* current_ = nullptr;
    void* base_ = nullptr;
    std::size_t size_ = 0;
    volatile int faults_ = 0;
    struct sigaction previous_ {};
};

}  // namespace

TEST_F(WorkspaceScreenTest, ClosingWhileARetypedPasswordIsSavedLeavesTheScreenAlone) {
    if (!Sshd::ensurePasswordUser()) GTEST_SKIP() << "cannot make the password user";
    SshdOptions options;
    options.passwordLogin = true;
    Sshd* sshd = startSshd(options);
    HostPtr host = hostFor(*sshd, "db", SessionMode::plain);
    host->user = Sshd::passwordUser();
    host->auth = AuthMethod::password;
    host->fingerprint = sshd->hostFingerprint();
    waitFor(state->upsert(host, QStringLiteral("not the password")));

    WatchedPages pages(sizeof(TerminalScreen));
    auto* screen = new (pages.data()) TerminalScreen(*state, TerminalTarget(host));
    screen->resize(700, 400);
    screen->show();
    QDialog* asked = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->objectName() == QStringLiteral("passwordDialog") && top->isVisible())
                asked = qobject_cast<QDialog*>(top);
        return asked != nullptr;
    }, 30000));

    // The secrets file is busy: the new password waits to be saved.
    Diag::instance().resetForTesting();
    QSemaphore busy;
    const QString secrets = dir.file(QStringLiteral("secrets.json"));
    Task<void> blocker = runSerialized(secrets, [&busy] { busy.acquire(); });
    asked->findChild<QLineEdit*>(QStringLiteral("password"))->setText(Sshd::password());
    for (QPushButton* each : asked->findChildren<QPushButton*>())
        if (each->text() == texts().connectAction()) clickOn(each);
    QPointer<QDialog> dialog(asked);
    ASSERT_TRUE(waitUntil([&] { return !dialog; }));
    for (int i = 0; i < 10; ++i) settle();

    // The tab closes while the password is being saved; the save goes on without it.
    screen->~TerminalScreen();
    pages.arm();
    busy.release();
    waitFor(std::move(blocker));
    ASSERT_TRUE(waitUntil([&] { return readFile(secrets).find(Sshd::password().toStdString()) != std::string::npos; }));
    // The attempt gives up once the save is done: the session learns the tab is gone.
    ASSERT_TRUE(waitUntil([&] { return logText().contains(QStringLiteral("the terminal was closed")); }));
    EXPECT_EQ(pages.faults(), 0);
}

namespace {

// The snack bar showing in the window of `widget`, if any.
QString snackText(QWidget& widget) {
    for (SnackBar* bar : widget.window()->findChildren<SnackBar*>())
        if (bar->isVisible()) return bar->text();
    return {};
}

}  // namespace

TEST_F(WorkspaceScreenTest, AgentNoticesAndCopyingShowSnackBars) {
    Sshd* sshd = startSshd();
    sshd->installAgent();
    sshd->setAgentKnob(QStringLiteral("notice"), QStringLiteral("backup finished"));
    HostPtr host = hostFor(*sshd, "web", SessionMode::agent);
    host->fingerprint = sshd->hostFingerprint();
    waitFor(state->addAll({host}));
    setTheme(*state, ThemeMode::light);

    TerminalTarget target(host);
    NewSession quiet;  // writes nothing into the terminal of its own
    quiet.name = QStringLiteral("quiet");
    quiet.cmd = QStringLiteral("cat");
    target.newSession = quiet;
    TerminalScreen* screen = open(target);
    ASSERT_TRUE(waitUntil([&] { return snackText(*screen) == QStringLiteral("backup finished"); }));

    TerminalView* view = screen->view();
    view->feed("\x1b[H\x1b[2Jcopy me\r\n");
    ASSERT_TRUE(waitUntil([&] { return view->pendingOutput() == 0 && view->rowText(0) == QStringLiteral("copy me"); }));
    dragSelect(*view, 0, 0, 9, 0);
    ASSERT_TRUE(view->hasSelection());
    view->setFocus();
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("copy me"));
    ASSERT_TRUE(waitUntil([&] { return snackText(*screen) == texts().copied(); }));
    saveScreenshot(*screen->window(), QStringLiteral("terminal-copied-snack"));
}

namespace {

// A drag as a hand makes it: press, several moves, release, the pointer held still on the
// desktop while anything under it may move. `between` runs after each move.
void handDrag(TerminalView& view, QPoint fromCell, QPoint toCell, const std::function<void(int)>& between = {}) {
    QWidget* window = view.window();
    const auto at = [&](QPoint cell, bool end) {
        const QRect r = view.cellRect(cell.x(), cell.y());
        return view.mapTo(window, QPoint(end ? r.right() - 1 : r.left() + 1, r.center().y()));
    };
    const QPoint start = at(fromCell, false);
    const QPoint end = at(toCell, true);
    const auto local = [&](QPoint inWindow) { return view.mapFrom(window, inWindow); };
    QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, local(start));
    constexpr int kMoves = 6;
    for (int i = 1; i <= kMoves; ++i) {
        const QPoint point = start + (end - start) * i / kMoves;
        QMouseEvent move(QEvent::MouseMove, local(point), view.mapToGlobal(local(point)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&view, &move);
        settle();  // layouts and repaints run, as between real moves
        if (between) between(i);
    }
    QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, local(end));
    settle();
}

}  // namespace

TEST_F(OfflineScreenTest, ADragAcrossALineOnAFullScreenSelectsExactlyThatLine) {
    struct Case {
        const char* name;
        bool outputDuringDrag;
    };
    for (const Case& c : {Case{"quiet screen", false}, Case{"output arriving during the drag", true}}) {
        SCOPED_TRACE(c.name);
        TerminalScreen* screen = open(TerminalTarget(unreachableHost()));
        TerminalView* view = screen->view();
        settle();
        const int rows = view->rows();
        ASSERT_GT(rows, 10);
        // More lines than the screen holds: it is full and the first ones are in the scroll-back.
        QByteArray text;
        for (int i = 0; i < rows + 20; ++i) text += "line" + QByteArray::number(i) + "\r\n";
        view->feed(text);
        ASSERT_TRUE(waitUntil([&] { return view->pendingOutput() == 0; }));
        int targetRow = -1;
        for (int row = 0; row < rows; ++row)
            if (view->rowText(row) == QStringLiteral("line30")) targetRow = row;
        ASSERT_GE(targetRow, 3);  // below the rows that send the bar to the bottom
        QSignalSpy resizes(view, &TerminalView::resized);
        int fed = 0;
        handDrag(*view, {0, targetRow}, {5, targetRow}, [&](int move) {
            if (!c.outputDuringDrag || move % 2) return;
            view->feed("more" + QByteArray::number(fed++) + "\r\n");
            ASSERT_TRUE(waitUntil([&] { return view->pendingOutput() == 0; }));
            settle();
        });
        EXPECT_EQ(view->selectedText(), QStringLiteral("line30"));
        EXPECT_TRUE(resizes.isEmpty()) << "the server was told of another size";
        EXPECT_EQ(view->rows(), rows);
        QWidget* bar = screen->findChild<QWidget*>(QStringLiteral("selectionBar"));
        EXPECT_TRUE(bar->isVisibleTo(screen));
        // Copied as seen; closing the bar moves nothing either.
        clickOn(button(*screen, "copyButton"));
        settle();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("line30"));
        EXPECT_TRUE(resizes.isEmpty());
        if (c.outputDuringDrag) saveScreenshot(*screen->window(), QStringLiteral("terminal-selection-during-output"));
        closeWindows();
    }
}

TEST_F(OfflineScreenTest, ASelectionIsThePrimarySelectionAndTheMiddleButtonPastesIt) {
    TerminalScreen* screen = open(TerminalTarget(unreachableHost()));
    TerminalView* view = screen->view();
    std::vector<std::pair<QByteArray, TerminalInputOrigin>> sent;
    QObject::connect(view, &TerminalView::input, screen,
                     [&](const QByteArray& bytes, TerminalInputOrigin origin) { sent.push_back({bytes, origin}); });
    view->feed("\x1b[H\x1b[2Jfirst words here\r\nsecond\r\n");
    ASSERT_TRUE(waitUntil([&] { return view->pendingOutput() == 0 && view->rowText(1) == QStringLiteral("second"); }));
    settle();

    handDrag(*view, {6, 0}, {10, 0});
    EXPECT_EQ(primarySelection(), QStringLiteral("words"));

    struct Case {
        const char* name;
        QString primary;  // set by another program, or by the drag above when empty
        QByteArray modes;
        QByteArray expected;
    };
    const Case cases[] = {
        {"the selection just made", QString(), "", "words"},
        {"cleaned like any paste", QStringLiteral("ls\x1b[31m\nrm -rf ~\x1b[201~\n"), "", "ls[31m\rrm -rf ~[201~\r"},
        {"bracketed when the program asked", QStringLiteral("two\nlines"), "\x1b[?2004h",
         "\x1b[200~two\rlines\x1b[201~"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.primary.isEmpty()) setPrimarySelection(c.primary);
        if (!c.modes.isEmpty()) {
            view->feed(c.modes);
            ASSERT_TRUE(waitUntil([&] { return view->pendingOutput() == 0; }));
        }
        sent.clear();
        QTest::mouseClick(view, Qt::MiddleButton, Qt::NoModifier, view->cellRect(3, 5).center());
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].first, c.expected);
        EXPECT_EQ(sent[0].second, TerminalInputOrigin::paste);
    }
}

TEST_F(OfflineScreenTest, TheScrollBackHasAThinScrollBarThatTheWheelAndADragMove) {
    TerminalScreen* screen = open(TerminalTarget(unreachableHost()));
    TerminalView* view = screen->view();
    auto* bar = screen->findChild<QScrollBar*>(QStringLiteral("terminalScrollBar"));
    ASSERT_NE(bar, nullptr);
    settle();
    ASSERT_TRUE(bar->isVisibleTo(screen));
    EXPECT_LE(bar->width(), 12);
    EXPECT_FALSE(bar->isEnabled());  // nothing to scroll yet
    QByteArray text;
    for (int i = 0; i < 200; ++i) text += "line " + QByteArray::number(i) + "\r\n";
    view->feed(text);
    ASSERT_TRUE(waitUntil([&] { return view->pendingOutput() == 0; }));
    settle();
    const int history = view->scrollbackSize();
    ASSERT_GT(history, 100);
    EXPECT_TRUE(bar->isEnabled());
    EXPECT_EQ(bar->maximum(), history);
    EXPECT_EQ(bar->value(), history);  // at the bottom, following the output

    // The wheel over the terminal moves the bar with it; over the bar it scrolls the terminal.
    auto wheel = [](QWidget* target, int notches) {
        const QPoint at = target->rect().center();
        QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(0, notches * 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &event);
        settle();
    };
    wheel(view, 2);
    const int afterViewWheel = view->scrolledBack();
    EXPECT_GT(afterViewWheel, 0);
    EXPECT_EQ(bar->value(), history - afterViewWheel);
    wheel(bar, 2);
    EXPECT_GT(view->scrolledBack(), afterViewWheel);
    EXPECT_EQ(bar->value(), history - view->scrolledBack());
    wheel(bar, -100);
    EXPECT_EQ(view->scrolledBack(), 0);

    // Dragging the handle to the top shows the oldest lines.
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.orientation = Qt::Vertical;
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    option.singleStep = bar->singleStep();
    option.pageStep = bar->pageStep();
    option.upsideDown = bar->invertedAppearance();
    const QRect handle = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar);
    ASSERT_TRUE(handle.isValid());
    QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, handle.center());
    for (int y = handle.center().y(); y >= -20; y -= 40) {
        QMouseEvent move(QEvent::MouseMove, QPoint(handle.center().x(), y),
                         bar->mapToGlobal(QPoint(handle.center().x(), y)), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(bar, &move);
    }
    QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier, QPoint(handle.center().x(), -20));
    settle();
    EXPECT_EQ(view->scrolledBack(), history);  // the oldest line at the top
    saveScreenshot(*screen->window(), QStringLiteral("terminal-scrollbar-dark"));

    // In the light terminal theme it takes that theme's colours.
    waitFor(state->settings().update([](SettingsValues& values) { values.terminalTheme = QStringLiteral("light"); }));
    settle();
    const QImage shot = bar->grab().toImage();
    EXPECT_EQ(QColor(shot.pixel(1, shot.height() - 2)).name(), QStringLiteral("#fafafa"));
    saveScreenshot(*screen->window(), QStringLiteral("terminal-scrollbar-light"));
}

TEST_F(OfflineScreenTest, TheBannersNowButtonSaysWhatItDoes) {
    for (const char* language : {"en", "pl"}) {
        SCOPED_TRACE(language);
        setCurrentTexts(std::string(language) == "en" ? englishTexts() : polishTexts());
        TerminalScreen* screen = open(TerminalTarget(unreachableHost()));
        QPushButton* now = button(*screen, "nowButton");
        ASSERT_TRUE(waitUntil([&] { return now->isVisibleTo(screen); }));
        EXPECT_EQ(now->text(), texts().bannerNow());
        QTextDocument shown;
        shown.setHtml(now->toolTip());
        EXPECT_EQ(shown.toPlainText(), texts().bannerNowTooltip());
        EXPECT_EQ(shown.toPlainText(), std::string(language) == "en" ? QStringLiteral("Try again now")
                                                                     : QStringLiteral("Spróbuj ponownie teraz"));
        closeWindows();
    }
    setCurrentTexts(englishTexts());
}
