/*
 * Runs the main window on application state kept in a temporary directory and checks what a user
 * would read in it: the list of hosts, the empty state, and the notices about data that could not
 * be loaded or saved. Faults are arranged in the file system, before loading or before a save, and
 * the window has to report them in plain words. Texts are read from the visible widgets after
 * events have settled. Screenshots are taken on the way, and the last test covers exceptions
 * thrown inside the event loop.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>

#include "app/app_state.h"
#include "core/diag/diag.h"
#include "support/gui_support.h"
#include "ui/guarded_application.h"
#include "ui/ostrel_app.h"

using namespace ostrel;
using namespace ostrel::test;


TEST(MainWindow, EmptyStateLightAndDark) {
    ShownApp app;
    OstrelApp& window = *app.window;
    AppState* state = app.state.get();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Ostrel SSH"));
    EXPECT_TRUE(visibleTexts(window).contains(QStringLiteral("No servers yet")));

    setThemeMode(*state, ThemeMode::light);
    saveScreenshot(window, QStringLiteral("main-empty-light"));
    // Measures the palette itself, so a theme that is stored but does not reach the window fails:
    // the background must be lighter than 0.8 in light mode and darker than 0.2 in dark mode.
    EXPECT_GT(window.palette().color(QPalette::Window).lightnessF(), 0.8);
    setThemeMode(*state, ThemeMode::dark);
    saveScreenshot(window, QStringLiteral("main-empty-dark"));
    EXPECT_LT(window.palette().color(QPalette::Window).lightnessF(), 0.2);
}

TEST(MainWindow, ListsSavedHostsAndFollowsTheLanguage) {
    TempDir dir;
    auto state = loadState(dir);
    auto web = std::make_shared<Host>(QStringList{QStringLiteral("10.0.0.5")},
                                      QStringLiteral("web"), QStringLiteral("deploy"));
    auto db = std::make_shared<Host>(
        QStringList{QStringLiteral("db.internal"), QStringLiteral("10.0.0.6")},
        QStringLiteral("database"), QStringLiteral("postgres"));
    db->port = 2222;
    waitFor(state->addAll({web, db}));

    OstrelApp window(*state);
    window.resize(900, 600);
    window.show();
    settle();
    const QStringList texts = visibleTexts(window);
    // The port was left at its default and is not shown, while the other host's 2222 is. Of two
    // addresses the first one stands in the list.
    EXPECT_TRUE(texts.contains(QStringLiteral("deploy@10.0.0.5")));
    EXPECT_TRUE(texts.contains(QStringLiteral("postgres@db.internal:2222")));
    EXPECT_FALSE(texts.contains(QStringLiteral("No servers yet")));
    setThemeMode(*state, ThemeMode::light);
    saveScreenshot(window, QStringLiteral("main-hosts-light"));
    setThemeMode(*state, ThemeMode::dark);
    saveScreenshot(window, QStringLiteral("main-hosts-dark"));

    // With both hosts gone the empty state returns, which gives a known text to check in Polish.
    // The window stays open throughout, so it has to follow the change of language by itself.
    waitFor(state->remove(web));
    waitFor(state->remove(db));
    waitFor(state->settings().update([](SettingsValues& v) { v.language = QStringLiteral("pl"); }));
    EXPECT_TRUE(visibleTexts(window).contains(QStringLiteral("Nie masz jeszcze serwerów")));
    // Back to English, the language in which the other tests look for their texts.
    waitFor(state->settings().update([](SettingsValues& v) { v.language = QStringLiteral("en"); }));
}

TEST(MainWindow, NoticeWhenDataWasSetAside) {
    TempDir dir;
    // Broken JSON, written before the state is loaded: the load has to set the file aside and go
    // on without it.
    writeFile(dir.file(QStringLiteral("hosts.json")), "[{]");
    auto state = loadState(dir);
    OstrelApp window(*state);
    window.resize(900, 600);
    window.show();
    settle();
    const QString notice = QStringLiteral(
        "Some saved data could not be read and was set aside: hosts.json. Ostrel SSH started "
        "without it.");
    EXPECT_TRUE(visibleTexts(window).contains(notice));
    setThemeMode(*state, ThemeMode::light);
    saveScreenshot(window, QStringLiteral("main-notice-light"));

    auto* dismiss = window.findChild<QPushButton*>(QStringLiteral("dismissNotice"));
    ASSERT_NE(dismiss, nullptr);
    clickOn(dismiss);
    EXPECT_FALSE(visibleTexts(window).contains(notice));
    state->persist().detach();  // a rebuild does not bring it back
    settle();
    EXPECT_FALSE(visibleTexts(window).contains(notice));
}

// A failed save is reported twice: the caller gets the exception, and the window shows a notice
// with the reason.
TEST(MainWindow, NoticeWhenAChangeCouldNotBeSaved) {
    ShownApp app;
    OstrelApp& window = *app.window;
    AppState* state = app.state.get();
    // Something took the file's name: the list cannot be written.
    ASSERT_TRUE(QDir().mkdir(state->hostStore().path()));
    auto host = std::make_shared<Host>(QStringList{QStringLiteral("10.0.0.1")},
                                       QStringLiteral("web"), QStringLiteral("root"));
    EXPECT_THROW(waitFor(state->upsert(host)), FileError);
    settle();
    const QString notice = QStringLiteral(
        "Changes could not be saved: could not replace hosts.json: Is a directory");
    EXPECT_TRUE(visibleTexts(window).contains(notice)) << visibleTexts(window).join(u'|').toStdString();
    saveScreenshot(window, QStringLiteral("main-save-failed"));
}

// Here the damaged file can be neither read nor copied. It must then stay untouched, and the
// notice has to say that changes to it are not saved.
TEST(MainWindow, NoticeWhenADamagedFileCouldNotBeCopied) {
    TempDir dir;
    // The brackets and 8000 spaces make 8002 bytes of broken JSON, well over the 4096 allowed
    // while loading.
    writeFile(dir.file(QStringLiteral("hosts.json")), "[" + std::string(8000, ' ') + "{");
    // Declared outside the block so that the state outlives the limit. The limit ends with the
    // block, before the screenshot has to be written.
    std::unique_ptr<AppState> state;
    {
        FileSizeLimit limit(4096);  // no room for the copy
        state = loadState(dir);
    }
    OstrelApp window(*state);
    window.resize(900, 600);
    window.show();
    settle();
    const QString notice = QStringLiteral(
        "Some saved data could not be read, and no copy of it could be made: hosts.json. "
        "Ostrel SSH started without it and leaves these files as they are, so changes to them "
        "are not saved.");
    EXPECT_TRUE(visibleTexts(window).contains(notice))
        << visibleTexts(window).join(u'|').toStdString();
    saveScreenshot(window, QStringLiteral("main-kept-as-is"));
}

TEST(GuardedApplication, ExceptionInAnEventHandlerIsLoggedAndTheAppGoesOn) {
    Diag::instance().resetForTesting();
    // The timer fires from the event loop that settle() turns. An exception not caught there would
    // not leave the test to reach its check of the log.
    QTimer::singleShot(0, [] { throw std::runtime_error("handler failed"); });
    settle();
    EXPECT_TRUE(logText().contains(QStringLiteral(" uncaught: handler failed")));
}
