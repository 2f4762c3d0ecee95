#pragma once

// The home page: the saved servers (or the empty state), the ways to add one, and the
// device key. It rebuilds whenever the state changes.

#include <QPointer>
#include <QWidget>
#include <functional>

#include "core/async/task.h"
#include "core/model/host.h"
#include "ui/terminal/terminal_target.h"

class QFrame;
class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace ostrel {

class AppState;
class IconButton;
class IconLabel;
class TitleBar;

// Opens a terminal tab for a target.
using OpenTerminal = std::function<void(TerminalTarget)>;

class HostsScreen : public QWidget {
    Q_OBJECT

public:
    // Without `openTerminal`, host rows cannot be opened.
    explicit HostsScreen(AppState& state, OpenTerminal openTerminal = {},
                         QWidget* parent = nullptr);

    void setOpenTerminal(OpenTerminal openTerminal);
    bool hasOpenTerminal() const { return static_cast<bool>(openTerminal_); }
    // Fills the page again from the state and the texts in effect.
    void rebuild();

    // The "Add server" sheet and what its entry leads to.
    Task<void> showAddSheet();
    // "Connect with phone": the link screen, then a terminal for the host it gives.
    Task<void> linkWithPhone();
    // A code read from a picture: pairing, or a device link.
    Task<void> scanCode();
    // A pairing link handed over from outside the app: confirmed, then paired.
    Task<void> pairLink(QString link);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    bool isCurrentPage() const;
    void pagesChanged();
    void fillHostList();
    QWidget* hostRow(const HostPtr& host);
    void showHostMenu(const HostPtr& host, QWidget* anchor);
    Task<void> confirmDelete(HostPtr host);
    // "New session" of an agent host: its details, then a terminal with them.
    Task<void> startNewSession(HostPtr host);
    void openForm(HostPtr host);
    void openAgentHelp();
    void openBrowsers();
    void openSettings();
    // The device key dialog, or why it cannot be shown.
    void showDeviceKeyDialog();
    void placeAddButton();

    AppState& state_;
    OpenTerminal openTerminal_;
    bool noticeDismissed_ = false;
    QString saveFailure_;  // the last failed write of a data file, shown in the notice
    TitleBar* titleBar_ = nullptr;
    IconButton* settingsButton_ = nullptr;
    QFrame* notice_ = nullptr;
    QLabel* noticeText_ = nullptr;
    QPushButton* dismissButton_ = nullptr;
    QStackedWidget* content_ = nullptr;
    QWidget* listPage_ = nullptr;
    QVBoxLayout* rows_ = nullptr;
    QWidget* emptyState_ = nullptr;
    QLabel* emptyIcon_ = nullptr;
    QLabel* emptyHeading_ = nullptr;
    QLabel* emptyText_ = nullptr;
    QPushButton* emptyLink_ = nullptr;
    QPushButton* emptyHelp_ = nullptr;
    QPushButton* addButton_ = nullptr;
};

}  // namespace ostrel
