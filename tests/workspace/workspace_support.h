#pragma once

// Terminal screens against a throwaway sshd: an application state in a temporary folder
// whose device key the server trusts, and a script that answers the connection dialogs.

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <functional>
#include <map>

#include "support/gui_support.h"
#include "ssh/ssh_test_support.h"
#include "ui/terminal/terminal_screen.h"
#include "ui/terminal/terminal_view.h"

namespace ostrel::test {

// Answers every connection dialog that opens: `answer` gets the dialog and names the
// button to press ("" leaves it open); `typed` is entered into a password field first.
class DialogScript : public QObject {
public:
    DialogScript() {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
        timer_.start();
    }

    std::function<QString(QDialog*)> answer;
    QString typed;
    std::map<QString, int> seen;  // dialogs by object name

private:
    void poll() {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QDialog*>(top);
            if (!dialog || !dialog->isVisible() || handled_.contains(dialog)) continue;
            handled_.append(dialog);
            ++seen[dialog->objectName()];
            const QString button = answer ? answer(dialog) : QString();
            if (button.isEmpty()) continue;
            if (auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("password")))
                field->setText(typed);
            for (QPushButton* each : dialog->findChildren<QPushButton*>())
                if (each->text() == button) {
                    clickOn(each);
                    break;
                }
        }
    }

    QTimer timer_;
    QList<QPointer<QDialog>> handled_;
};

class WorkspaceTest : public SshTest {
protected:
    void SetUp() override {
        SshTest::SetUp();
        if (IsSkipped()) return;
        state = loadState(dir);
        deviceKey = state->deviceKey();  // the servers trust the app's device key
    }

    HostPtr hostFor(const Sshd& sshd, const char* name, SessionMode mode) {
        auto host = std::make_shared<Host>(QStringList{QStringLiteral("127.0.0.1")},
                                           QString::fromUtf8(name), Sshd::keyUser());
        host->port = sshd.port();
        host->mode = mode;
        return host;
    }

    // A screen in a window of its own, shown (which starts its session).
    TerminalScreen* open(TerminalTarget target, QSize size = {900, 560}) {
        windows_.push_back(std::make_unique<QWidget>());
        QWidget* window = windows_.back().get();
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* screen = new TerminalScreen(*state, std::move(target), window);
        layout->addWidget(screen);
        window->resize(size);
        window->show();
        return screen;
    }

    void closeWindows() {
        windows_.clear();
        settle();
    }

    void TearDown() override {
        closeWindows();
        SshTest::TearDown();
    }

    // Types `text` as a user does: the screen's window active, the terminal given the keys
    // with a click, and each character sent to the widget that has the focus.
    static void typeInto(TerminalScreen& screen, const QString& text) {
        QWidget* window = screen.window();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        if (QApplication::focusWidget() != screen.view()) clickOn(screen.view());
        ASSERT_EQ(QApplication::focusWidget(), screen.view());
        typeText(text);
    }

    // Every line of the live screen, joined.
    static QString screenText(TerminalScreen& screen) {
        QStringList rows;
        for (int row = 0; row < screen.view()->rows(); ++row) rows << screen.view()->rowText(row);
        return rows.join(u'\n');
    }

    TempDir dir;
    std::unique_ptr<AppState> state;

private:
    std::vector<std::unique_ptr<QWidget>> windows_;
};

}  // namespace ostrel::test
