/*
 * Tests the help page for the agent at two levels. Two plain tests check the helpers the page's
 * commands rest on: where a copied command is cut, and the form of the download base. The third
 * pushes the page into a shown window, compares its texts and command boxes with expected values,
 * and clicks copy buttons and folded rows. It runs as one sequence on one page, so the pictures at
 * the end show the rows opened by the earlier steps.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>

#include "l10n/app_localizations.h"
#include "support/gui_support.h"
#include "ui/help/agent_help_screen.h"
#include "ui/kit/navigator.h"
#include "ui/kit/snack_bar.h"
#include "ui/kit/buttons.h"
#include "ui/kit/expansion_tile.h"
#include "ui/ostrel_app.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {

// The command boxes of the page: their text and copy button.
QList<QFrame*> commandBoxes(QWidget& page) {
    return page.findChildren<QFrame*>(QStringLiteral("command"));
}

QString commandOf(QFrame* box) {
    return box->findChild<QTextEdit*>(QStringLiteral("commandText"))->toPlainText();
}

// Gives the first match in child order, or null when none matches, so a prefix must be long enough
// to tell boxes apart: "curl -fsSL" alone would fit both the piped install and the "curl -fsSLo"
// download.
QFrame* boxWith(QWidget& page, const QString& prefix) {
    for (QFrame* box : commandBoxes(page))
        if (commandOf(box).startsWith(prefix)) return box;
    return nullptr;
}

}  // namespace

// The cut falls at the first run of three spaces followed by #, and the spaces go too: "a   #b
// #c" becomes "a". A # after two spaces, or inside quotes as in the echo case, stays in the copied
// text.
TEST(AgentHelp, CopyStopsBeforeTheComment) {
    const struct {
        const char* command;
        const char* copied;
    } cases[] = {
        {"sudo ufw allow OpenSSH   # firewalld: sudo firewall-cmd --add-service=ssh --permanent",
         "sudo ufw allow OpenSSH"},
        {"ostrel-ssh ls", "ostrel-ssh ls"},
        {"echo '#'  # two spaces are not a comment here", "echo '#'  # two spaces are not a comment here"},
        {"a   #b   #c", "a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(commandToCopy(QString::fromUtf8(c.command)), QString::fromUtf8(c.copied));
}

TEST(AgentHelp, DownloadBaseIsOursOverHttps) {
    const QString base = agentDownloadBase();
    EXPECT_TRUE(base.startsWith(QStringLiteral("https://")));
    // Paths are appended with their own leading slash, as in base + "/ostrel-ssh/install.sh", so a
    // trailing one here would double it.
    EXPECT_FALSE(base.endsWith(u'/'));
}

TEST(AgentHelp, PageTextsCommandsAndCopying) {
    ShownApp app({900, 720});
    OstrelApp& window = *app.window;
    std::unique_ptr<AppState>& state = app.state;
    auto* page = new AgentHelpScreen;
    window.navigator()->push(page);
    settle();

    const AppLocalizations& l10n = englishTexts();
    const QStringList shown = visibleTexts(*page);
    for (const QString& text :
         {l10n.agentHelpTitle(), l10n.agentHelpIntro(), l10n.agentStep1(), l10n.agentStep2(),
          l10n.agentStep3(), l10n.agentRootWarning(), l10n.agentTroubleHeading(),
          l10n.agentManagingHeading(), QStringLiteral("\"Server rejected the login\"")})
        EXPECT_TRUE(shown.contains(text)) << text.toStdString();

    const QString base = agentDownloadBase();
    const QStringList expected = {
        QStringLiteral("curl -fsSL ") + base + QStringLiteral("/ostrel-ssh/install.sh | sh"),
        QStringLiteral("echo \"deb [signed-by=/usr/share/keyrings/ostrel-ssh.gpg] ") + base +
            QStringLiteral("/ostrel-ssh/apt stable main\" | sudo tee "
                           "/etc/apt/sources.list.d/ostrel-ssh.list"),
        QStringLiteral("sudo zypper addrepo ") + base +
            QStringLiteral("/ostrel-ssh/rpm/ostrel-ssh.repo"),
        QStringLiteral("ostrel-ssh pair --host server.example.com"),
        QStringLiteral("su - <user> -c ostrel-ssh"),
        QStringLiteral("ostrel-ssh share <name> <user> [--view]"),
    };
    QStringList all;
    // findChildren returns hidden widgets as well, so boxes count whether or not they are in view.
    for (QFrame* box : commandBoxes(*page)) all << commandOf(box);
    for (const QString& command : expected)
        EXPECT_TRUE(all.contains(command)) << command.toStdString();
    EXPECT_EQ(all.count(expected[0]), 2);  // step 1 and "other"
    EXPECT_EQ(all.size(), 25);

    const struct {
        const char* prefix;
        QString copied;
    } copies[] = {
        {"sudo ufw", QStringLiteral("sudo ufw allow OpenSSH")},
        {"curl -fsSLo", QStringLiteral("curl -fsSLo ostrel-ssh ") + base +
                            QStringLiteral("/ostrel-ssh/latest/ostrel-ssh-linux-amd64")},
        {"ostrel-ssh hooks", QStringLiteral("ostrel-ssh hooks install")},
    };
    for (const auto& c : copies) {
        QFrame* box = boxWith(*page, QString::fromUtf8(c.prefix));
        // A fatal check, because the next line dereferences the box.
        ASSERT_NE(box, nullptr) << c.prefix;
        clickOn(box->findChild<IconButton*>(QStringLiteral("copyCommand")));
        EXPECT_EQ(QGuiApplication::clipboard()->text(), c.copied);
        auto* bar = window.findChild<SnackBar*>();
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->text(), QStringLiteral("Copied"));
    }

    // Folded rows open; commands in them are selectable text.
    QList<ExpansionTile*> rows = page->findChildren<ExpansionTile*>(QStringLiteral("trouble"));
    ASSERT_EQ(rows.size(), 19);
    clickOn(rows[0]->header());
    settle();
    EXPECT_TRUE(rows[0]->isExpanded());
    EXPECT_TRUE(commandOf(boxWith(*page, QStringLiteral("curl -fsSL ") + base +
                                             QStringLiteral("/ostrel-ssh/ostrel-ssh.gpg")))
                    .size() > 0);
    // findChildren returned its own list, so deleting the bars does not disturb the loop.
    for (SnackBar* bar : window.findChildren<SnackBar*>()) delete bar;  // not in the pictures
    screenshots(*state, window, QStringLiteral("agent-help-top"));
    // The row is found by its translated title, so reordering the rows does not break this step.
    for (ExpansionTile* row : rows)
        if (row->header()->titleLabel()->text() == l10n.troubleFirewall())
            clickOn(row->header());
    auto* scroll = page->findChild<QScrollArea*>();
    screenshots(*state, window, QStringLiteral("agent-help-run"), [&] {
        // No horizontal margin and 200 pixels of vertical margin keep some of the surrounding page
        // in view around the warning.
        scroll->ensureWidgetVisible(page->findChild<QFrame*>(QStringLiteral("rootWarning")), 0,
                                    200);
    });
    screenshots(*state, window, QStringLiteral("agent-help-trouble"), [&] {
        QScrollBar* bar = scroll->verticalScrollBar();
        // Wheels down until the bar has passed two thirds of its range: with a maximum of 1000 it
        // stops at 666 or beyond.
        EXPECT_TRUE(wheelUntil(scroll->viewport(), -1,
                               [&] { return bar->value() >= bar->maximum() * 2 / 3; }));
    });
}
