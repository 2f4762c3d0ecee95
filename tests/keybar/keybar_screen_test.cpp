// The key bar under a terminal screen: when it shows, its rows and keys, and what its keys
// and latches send, read back from a real shell on a throwaway sshd.

#include <QSignalSpy>
#include <QTest>

#include "core/diag/diag.h"
#include "core/terminal/key_bar.h"
#include "l10n/app_localizations.h"
#include "ui/terminal/key_bar.h"
#include "ui/theme/app_theme.h"
#include "workspace/workspace_support.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {

class KeyBarScreenTest : public WorkspaceTest {
protected:
    void SetUp() override {
        WorkspaceTest::SetUp();
        if (IsSkipped()) return;
        // The theme follows the settings, as the main window makes it.
        applyAppTheme(state->settings());
        QObject::connect(&state->settings(), &AppSettings::changed, [this] { applyAppTheme(state->settings()); });
    }

    void setBar(bool on, QStringList keys, int rows) {
        waitFor(state->settings().update([&](SettingsValues& values) {
            values.keyBar = on;
            values.barKeys = keys;
            values.barRows = rows;
        }));
        settle();
    }

    TerminalScreen* openPlain(Sshd& sshd) {
        HostPtr host = hostFor(sshd, "plain", SessionMode::plain);
        host->fingerprint = sshd.hostFingerprint();
        waitFor(state->addAll({host}));
        TerminalScreen* screen = open(TerminalTarget(host));
        EXPECT_TRUE(waitUntil([&] { return screen->linkState() == LinkState::connected; }));
        return screen;
    }
};

class OfflineKeyBarTest : public KeyBarScreenTest {
protected:
    OfflineKeyBarTest() { needsSshd_ = false; }
};

// A server nobody answers for: the screen stays connecting, which is all these tests need.
HostPtr unreachableHost() {
    auto host = std::make_shared<Host>(QStringList{QStringLiteral("127.0.0.1")}, QStringLiteral("nowhere"),
                                       QStringLiteral("root"));
    host->port = freePort();
    return host;
}

QStringList ids(const char* spaced) { return QString::fromUtf8(spaced).split(u' ', Qt::SkipEmptyParts); }

// The ids shown on each row of the bar, by where the caps are drawn.
std::vector<QStringList> shownRows(KeyBar& bar) {
    std::map<int, QStringList> byRow;
    for (KeyCap* cap : bar.caps())
        if (cap->isVisibleTo(&bar)) byRow[cap->mapTo(&bar, QPoint(0, 0)).y() / KeyBar::kRowHeight] << cap->id();
    std::vector<QStringList> rows;
    for (auto& [row, keys] : byRow) rows.push_back(keys);
    return rows;
}

// The colour of a cap away from the pointer, beside its label and inside its corners.
QString fillOf(KeyCap* cap) {
    QTest::mouseMove(cap->window(), QPoint(1, 1));
    settle();
    const QImage image = cap->grab().toImage();
    return QColor(image.pixel(3, image.height() / 2)).name();
}

}  // namespace

TEST_F(OfflineKeyBarTest, TheBarShowsTheKnownKeysOnOneOrTwoRows) {
    TerminalScreen* screen = open(TerminalTarget(unreachableHost()));
    KeyBar* bar = screen->keyBar();
    ASSERT_NE(bar, nullptr);
    struct Case {
        bool on;
        const char* keys;
        int rows;
        std::vector<const char*> shown;  // ids per row; none when the bar is hidden
    };
    const Case cases[] = {
        {false, "esc tab up", 1, {}},
        {true, "esc tab up down pipe", 2, {"esc tab up", "down pipe"}},
        {true, "esc tab up", 2, {"esc tab up"}},
        {true, "esc tab up down pipe", 1, {"esc tab up down pipe"}},
        // An id the table does not know is not shown, nor counted for the split.
        {true, "esc nope tab up down", 2, {"esc tab", "up down"}},
        {true, "esc ctrl alt tab bksp left up down right pipe tilde slash dash home end pgup pgdn ctrlc", 2,
         {"esc ctrl alt tab bksp left up down right", "pipe tilde slash dash home end pgup pgdn ctrlc"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.keys) + " / " + std::to_string(c.rows));
        setBar(c.on, ids(c.keys), c.rows);
        ASSERT_EQ(bar->isVisibleTo(screen), c.on);
        if (!c.on) continue;
        const std::vector<QStringList> rows = shownRows(*bar);
        ASSERT_EQ(rows.size(), c.shown.size());
        for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i], ids(c.shown[i]));
        EXPECT_EQ(bar->height(), KeyBar::kRowHeight * static_cast<int>(c.shown.size()));
        // The terminal gives the bar its room: the bar sits right under it.
        EXPECT_EQ(screen->view()->mapTo(screen, QPoint(0, screen->view()->height())).y(),
                  bar->mapTo(screen, QPoint(0, 0)).y());
    }

    // Caps: 40 high with 2 around them, at least 40 wide, labels in monospace.
    setBar(true, ids("esc ctrl alt pgup f12 pipe"), 1);
    for (KeyCap* cap : bar->caps()) {
        SCOPED_TRACE(cap->id().toStdString());
        EXPECT_EQ(cap->height(), 40);
        EXPECT_GE(cap->width(), 40);
        EXPECT_EQ(cap->mapTo(bar, QPoint(0, 0)).y(), 2);
        EXPECT_TRUE(QFontInfo(cap->font()).fixedPitch());
        EXPECT_EQ(cap->text(), findBarKey(cap->id())->label);
    }
    EXPECT_EQ(bar->cap(QStringLiteral("alt"))->mapTo(bar, QPoint(0, 0)).x() -
                  (bar->cap(QStringLiteral("ctrl"))->mapTo(bar, QPoint(0, 0)).x() + bar->cap(QStringLiteral("ctrl"))->width()),
              4);  // 2 on each side
}

TEST_F(OfflineKeyBarTest, LatchedKeysTakeThePrimaryColour) {
    TerminalScreen* screen = open(TerminalTarget(unreachableHost()));
    setBar(true, ids("ctrl alt esc"), 1);
    KeyBar* bar = screen->keyBar();
    const ColorScheme& scheme = currentColorScheme();
    EXPECT_EQ(fillOf(bar->cap(QStringLiteral("ctrl"))), scheme.surfaceContainerHighest.name());
    clickOn(bar->cap(QStringLiteral("ctrl")));
    EXPECT_TRUE(screen->ctrlLatched());
    EXPECT_TRUE(bar->cap(QStringLiteral("ctrl"))->isChecked());
    EXPECT_EQ(fillOf(bar->cap(QStringLiteral("ctrl"))), scheme.primary.name());
    EXPECT_EQ(fillOf(bar->cap(QStringLiteral("alt"))), scheme.surfaceContainerHighest.name());
    EXPECT_EQ(fillOf(bar->cap(QStringLiteral("esc"))), scheme.surfaceContainerHighest.name());
    // The latch survives a change of the bar's keys; a second press releases it.
    setBar(true, ids("esc alt ctrl"), 2);
    EXPECT_EQ(fillOf(bar->cap(QStringLiteral("ctrl"))), scheme.primary.name());
    clickOn(bar->cap(QStringLiteral("ctrl")));
    EXPECT_FALSE(screen->ctrlLatched());
    EXPECT_EQ(fillOf(bar->cap(QStringLiteral("ctrl"))), scheme.surfaceContainerHighest.name());
    // The keys take no focus: the terminal keeps the keyboard.
    EXPECT_EQ(bar->cap(QStringLiteral("esc"))->focusPolicy(), Qt::NoFocus);
}

TEST_F(OfflineKeyBarTest, AWatchersBarSendsNothingAndALongRowScrollsWithTheWheel) {
    QStringList many;
    for (const BarKey& key : barKeyLabels()) many << key.id;
    setBar(true, many, 1);
    TerminalScreen* screen = open(TerminalTarget(unreachableHost()), {500, 400});
    KeyBar* bar = screen->keyBar();
    settle();

    // The bar's terminal keys go out as the terminal's own input, but a watcher's read-only
    // terminal sends none: the bar stays, its keys do nothing.
    QSignalSpy sent(screen->view(), &TerminalView::input);
    clickOn(bar->cap(QStringLiteral("left")));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0][0].toByteArray(), QByteArray("\x1b[D"));
    screen->view()->setReadOnly(true);
    clickOn(bar->cap(QStringLiteral("left")));
    clickOn(bar->cap(QStringLiteral("pipe")));
    EXPECT_EQ(sent.size(), 1);
    EXPECT_TRUE(bar->isVisibleTo(screen));

    // The row is wider than the window: the wheel moves it sideways to the last key.
    KeyCap* last = bar->cap(QStringLiteral("rbrc"));
    auto lastShown = [&] { return last->mapTo(screen->window(), QPoint(last->width(), 0)).x() <= screen->window()->width(); };
    EXPECT_FALSE(lastShown());
    EXPECT_TRUE(wheelUntil(bar->cap(QStringLiteral("esc")), -1, lastShown));
}

TEST_F(KeyBarScreenTest, KeysAndLatchesReachTheShellAsTheyShould) {
    Sshd* sshd = startSshd();
    setBar(true, defaultBarKeys() + ids("f1 ctrld"), 1);
    TerminalScreen* screen = openPlain(*sshd);
    ASSERT_EQ(screen->linkState(), LinkState::connected);
    KeyBar* bar = screen->keyBar();
    ASSERT_TRUE(bar->isVisibleTo(screen));

    // cat -vT shows every byte it receives; raw mode hands them over one by one, signals off.
    typeInto(*screen, QStringLiteral("stty raw -echo; printf 'RE''ADY\\r\\n'; cat -vT\r"));
    ASSERT_TRUE(waitUntil([&] { return screenText(*screen).contains(QStringLiteral("\nREADY")); }));

    struct Step {
        const char* key;    // a key bar id, or
        const char* typed;  // text typed on the keyboard
        const char* shows;  // what cat -vT prints for it
        bool ctrl, alt;     // the latches afterwards
    };
    const Step steps[] = {
        {"ctrl", nullptr, "", true, false},
        {"pipe", nullptr, "|", true, false},      // a key bar character: sent as it is, latch stays
        {"ctrlc", nullptr, "^C", true, false},
        {nullptr, "d", "^D", false, false},       // a keyboard letter takes the latch
        {"alt", nullptr, "", false, true},
        {"left", nullptr, "^[[D", false, true},   // the terminal's Left, unchanged; latch stays
        {nullptr, "x", "^[x", false, false},
        {"esc", nullptr, "^[", false, false},
        {"tab", nullptr, "^I", false, false},
        {"bksp", nullptr, "^?", false, false},
        {"ctrld", nullptr, "^D", false, false},
        {"ctrl", nullptr, "", true, false},
        {"alt", nullptr, "", true, true},
        {"up", nullptr, "^[[A", true, true},
        {"f1", nullptr, "^[OP", true, true},
        {nullptr, "c", "^[^C", false, false},     // both latches on one letter
        {"pgup", nullptr, "^[[5~", false, false},
        {"home", nullptr, "^[[H", false, false},
    };
    QString expected;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.key ? step.key : step.typed);
        if (step.key) {
            KeyCap* cap = bar->cap(QString::fromLatin1(step.key));
            ASSERT_NE(cap, nullptr);
            clickOn(cap);
        } else {
            typeInto(*screen, QString::fromLatin1(step.typed));
        }
        expected += QString::fromLatin1(step.shows);
        ASSERT_TRUE(waitUntil([&] { return screenText(*screen).contains(u'\n' + expected); }))
            << screenText(*screen).toStdString();
        EXPECT_EQ(screen->ctrlLatched(), step.ctrl);
        EXPECT_EQ(screen->altLatched(), step.alt);
        EXPECT_EQ(bar->cap(QStringLiteral("ctrl"))->isChecked(), step.ctrl);
        EXPECT_EQ(bar->cap(QStringLiteral("alt"))->isChecked(), step.alt);
        EXPECT_EQ(QApplication::focusWidget(), screen->view());  // the keys stayed with the terminal
    }
    // Fixed characters are logged by count only.
    EXPECT_TRUE(logText().contains(QStringLiteral("keybar 1 chars")));

    // The arrows follow the terminal's modes: with application cursor keys on, Left is ESC O D.
    screen->view()->feed("\x1b[?1h");
    settle();
    clickOn(bar->cap(QStringLiteral("left")));
    expected += QStringLiteral("^[OD");
    ASSERT_TRUE(waitUntil([&] { return screenText(*screen).contains(u'\n' + expected); }))
        << screenText(*screen).toStdString();
}

TEST_F(KeyBarScreenTest, TheBarGoesWhenTheSessionEnds) {
    Sshd* sshd = startSshd();
    setBar(true, defaultBarKeys(), 1);
    TerminalScreen* screen = openPlain(*sshd);
    ASSERT_TRUE(screen->keyBar()->isVisibleTo(screen));
    typeInto(*screen, QStringLiteral("exit 0\r"));
    ASSERT_TRUE(waitUntil([&] { return screen->linkState() == LinkState::ended; }));
    EXPECT_FALSE(screen->keyBar()->isVisibleTo(screen));
    EXPECT_TRUE(screen->findChild<QWidget*>(QStringLiteral("endedBar"))->isVisibleTo(screen));
    // Turning the setting off and on again does not bring it back.
    setBar(false, defaultBarKeys(), 1);
    setBar(true, defaultBarKeys(), 2);
    EXPECT_FALSE(screen->keyBar()->isVisibleTo(screen));
}

TEST_F(KeyBarScreenTest, Screenshots) {
    Sshd* sshd = startSshd();
    setBar(true, defaultBarKeys(), 1);
    TerminalScreen* screen = openPlain(*sshd);
    typeInto(*screen, QStringLiteral("clear; echo 'the key bar, '\"under\"' the terminal'\r"));
    ASSERT_TRUE(waitUntil([&] { return screenText(*screen).contains(QStringLiteral("the key bar, under the")); }));
    // The terminal keeps its own (dark) colours in both themes, so the pictures are taken
    // here rather than with screenshots(), whose check compares whole pictures.
    QWidget& window = *screen->window();
    auto pictures = [&](const char* name) {
        for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
            setThemeMode(*state, mode);
            QTest::mouseMove(&window, QPoint(1, 1));
            saveScreenshot(window, QString::fromLatin1(name) +
                                       (mode == ThemeMode::light ? QStringLiteral("-light") : QStringLiteral("-dark")));
            const QImage bar = screen->keyBar()->grab().toImage();
            EXPECT_EQ(QColor(bar.pixel(1, 1)).name(), currentColorScheme().surfaceContainer.name()) << name;
        }
    };
    pictures("keybar-one-row");
    setBar(true, defaultBarKeys() + ids("f1 f2 f3 ctrld ctrlz"), 2);
    pictures("keybar-two-rows");
    clickOn(screen->keyBar()->cap(QStringLiteral("ctrl")));
    ASSERT_TRUE(screen->ctrlLatched());
    pictures("keybar-ctrl-latched");
}
