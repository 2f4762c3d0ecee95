#pragma once

// The file manager screen in a window of its own, against a throwaway sshd (or with a local
// folder standing in for the server), and the moves a user makes in it.

#include <QAction>
#include <QDirIterator>
#include <QMenu>
#include <QMimeData>
#include <QUrl>

#include "core/files/local_fs.h"
#include "core/files/panel_controller.h"
#include "files/files_test_support.h"
#include "ui/files/file_list_view.h"
#include "ui/files/file_panel.h"
#include "ui/files/sftp_desktop_screen.h"
#include "ui/theme/app_theme.h"
#include "workspace/workspace_support.h"

namespace ostrel::test {

class FileManagerTest : public WorkspaceTest {
protected:
    void TearDown() override {
        windows_.clear();
        settle();
        WorkspaceTest::TearDown();
    }

    HostPtr serverHost(const Sshd& sshd) {
        HostPtr host = hostFor(sshd, "files", SessionMode::plain);
        host->fingerprint = sshd.hostFingerprint();
        return host;
    }

    SftpDesktopScreen* show(SftpDesktopScreen* screen, QSize size = {1100, 720}) {
        windows_.push_back(std::make_unique<QWidget>());
        QWidget* window = windows_.back().get();
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        screen->setParent(window);
        layout->addWidget(screen);
        window->resize(size);
        window->show();
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window));
        return screen;
    }

    SftpDesktopScreen* openScreen(HostPtr host, Clock& clock = Clock::system()) {
        return show(new SftpDesktopScreen(*state, std::move(host), nullptr, clock));
    }

    // The server's side is a local folder tree: what the screen does with it needs no server.
    SftpDesktopScreen* openLocalScreen(Clock& clock = Clock::system()) {
        auto host = std::make_shared<Host>(QStringList{QStringLiteral("127.0.0.1")}, QStringLiteral("here"),
                                           QStringLiteral("user"));
        return show(new SftpDesktopScreen(*state, host, std::make_shared<LocalFs>(), nullptr, clock));
    }

    QWidget* windowOf(SftpDesktopScreen* screen) { return screen->window(); }

    // Pictures in both themes, the app's theme applied as the main window does.
    void themedShots(QWidget& widget, const char* name) {
        screenshots(*state, widget, QString::fromUtf8(name), [this] { applyAppTheme(state->settings()); });
        applyAppTheme(state->settings());
    }

    void closeScreen(SftpDesktopScreen* screen) {
        QWidget* window = screen->window();
        for (auto at = windows_.begin(); at != windows_.end(); ++at)
            if (at->get() == window) {
                windows_.erase(at);
                return;
            }
    }

    static void openFolder(PanelController* panel, const QString& path) {
        waitFor(panel->open(path));
        ASSERT_EQ(panel->path(), path);
    }

    static int rowOf(PanelController* panel, const QString& name) {
        const auto& entries = panel->entries();
        for (int index = 0; index < int(entries.size()); ++index)
            if (entries[std::size_t(index)].name == name) return index;
        ADD_FAILURE() << "no row " << name.toStdString();
        return -1;
    }

    static QAction* menuAction(QMenu* menu, const QString& text) {
        for (QAction* action : menu->actions())
            if (action->text() == text) return action;
        return nullptr;
    }

    static QStringList menuTexts(QMenu* menu) {
        QStringList names;
        for (QAction* action : menu->actions())
            if (!action->isSeparator()) names << action->text();
        return names;
    }

    // Clicks the button of that text in the dialog of that name once it shows.
    static void answer(const char* dialogName, const QString& button) {
        QDialog* dialog = waitForDialog(QString::fromUtf8(dialogName));
        ASSERT_NE(dialog, nullptr) << dialogName;
        QPushButton* found = findButton(*dialog, button);
        ASSERT_NE(found, nullptr) << button.toStdString();
        clickOn(found);
    }

    // A drag of `mime` over `target` at `pos`, dropped there, as the window system delivers it.
    static void dropOn(QWidget* target, QPoint pos, QMimeData* mime) {
        QDragEnterEvent enter(pos, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        QDragMoveEvent move(pos, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &move);
        QDropEvent drop(QPointF(pos), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
    }

    // A drag's data is owned by its QDrag; without one, the drop owns it.
    static void dropOn(QWidget* target, QPoint pos, std::unique_ptr<QMimeData> mime) {
        dropOn(target, pos, mime.get());
    }

    static bool allEnded(TransferQueue* queue) {
        return !queue->pumping() && std::all_of(queue->jobs().begin(), queue->jobs().end(), [](const auto& job) {
                   return job->status != TransferStatus::queued && job->status != TransferStatus::running;
               });
    }

    std::vector<std::unique_ptr<QWidget>> windows_;
};

// Every file below `root` (relative path → bytes), and every folder (→ "<dir>").
inline std::map<QString, std::string> treeOf(const QString& root) {
    std::map<QString, std::string> tree;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(root).relativeFilePath(path);
        tree[relative] = QFileInfo(path).isDir() ? std::string("<dir>") : readFile(path);
    }
    return tree;
}

inline void writeBytes(const QString& path, const std::string& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes.data(), qint64(bytes.size()));
}

}  // namespace ostrel::test
