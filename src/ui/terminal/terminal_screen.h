#pragma once

// The view of one terminal session on one saved server: it creates and drives the session,
// gives it connections (asking for passwords and trust on the way), feeds its output into
// the terminal view and the keys back, and shows the link's state and its end.

#include <QPointer>
#include <QWidget>
#include <map>
#include <memory>
#include <optional>

#include "core/async/task.h"
#include "core/session/link_state.h"
#include "core/ssh/connect_ssh.h"
#include "core/terminal/long_command_watch.h"
#include "core/terminal/tmux_scroll.h"
#include "core/terminal/terminal_themes.h"
#include "ostrel_core/frames.h"
#include "ui/terminal/terminal_target.h"

class QLabel;
class QPushButton;
class QWidget;
class QFrame;
class QToolButton;
class QScrollBar;

namespace ostrel {

class AppState;
class SessionBase;
class AgentSession;
class KeyBar;
class TerminalView;
class TunnelRunner;
enum class TerminalInputOrigin;

class TerminalScreen : public QWidget {
    Q_OBJECT

public:
    TerminalScreen(AppState& state, TerminalTarget target, QWidget* parent = nullptr);
    ~TerminalScreen() override;

    // The clock that times long commands in screens made from now on (tests move it on);
    // nullptr restores the wall clock.
    static void setWatchClockForTesting(Clock* clock);

    // The tab around this screen became visible (or hidden).
    void setActive(bool active);
    bool isActive() const { return active_; }

    const TerminalTarget& target() const { return target_; }
    HostPtr host() const { return target_.host; }
    LinkState linkState() const { return linkState_; }
    // The terminal wants the keyboard: its session has not ended.
    bool takesKeys() const { return linkState_ != LinkState::ended; }
    SessionBase* session() const { return session_.get(); }
    // The agent session this screen is attached to, once the agent has named it.
    std::optional<QString> agentSessionId() const;
    TerminalView* view() const { return view_; }
    KeyBar* keyBar() const { return keyBar_; }
    // The tab's title: "session name · host name", or the host's name.
    QString tabTitle() const;
    std::exception_ptr lastError() const { return lastError_; }

    // Text typed on the user's behalf (key bar, snippets): sent as UTF-8, after tmux has
    // left copy mode when the wheel put it there.
    void send(const QString& text);
    // One wheel step on the alternate screen that neither the program nor the arrow-key
    // mode took: tmux copy mode when tmux is meant.
    void scrollFallback(bool up);
    const TmuxScroll& tmuxScroll() const { return *tmux_; }
    // The key bar's modifiers, armed for the next key from the keyboard.
    void setLatches(bool ctrl, bool alt);
    bool ctrlLatched() const { return ctrlLatched_; }
    bool altLatched() const { return altLatched_; }
    // Applies the latched modifiers to the next key's text and clears them.
    QByteArray applyModifiers(const QByteArray& text);

    void copySelection();
    void pasteClipboard();
    // Pastes the primary selection (the middle button).
    void pastePrimary();
    // Enter on the ended bar: the filled button's action. False when the bar is not shown.
    bool activateEndedAction();

    // The tools of the app bar and its menu; each opens its sheet or page.
    void openSnippets();
    void openSessions();
    void openServerInfo();
    void openFiles();
    void openTunnels();
    // The runner of this screen's forwards, made on first use.
    std::shared_ptr<TunnelRunner> tunnels();
    void openKeyBarEditor();
    // The menu under the app bar's "more" button, built fresh each time it opens.
    void showToolsMenu();

Q_SIGNALS:
    void tabTitleChanged(const QString& title);
    // "Close" in the ended bar.
    void closeRequested();
    // "Connect again" / "New session": a fresh screen for this host in the same tab.
    void replaceRequested(const ostrel::TerminalTarget& target);
    void latchesChanged();
    // The terminal gave up the keyboard (its session ended): the tabs take it.
    void keyFocusReleased();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildUi();
    void startSession();
    Task<std::shared_ptr<SshClient>> openConnection();
    Task<std::optional<bool>> askTrustOnce(QString keyType, QString fingerprint, QString label, QString hostPort);
    void onState(LinkState state);
    void onOutput(const QByteArray& chunk, bool replay);
    void onInput(const QByteArray& bytes, TerminalInputOrigin origin);
    void onSession(const QString& id);
    // Shares a session this screen created with the user its request names.
    Task<void> shareNewSession(QString id);
    void onForeground(const QString& name);
    void onNotice(const QString& text);
    void desktopNotify(const QString& text);
    void updateBanner();
    void updateSelectionBar();
    void placeSelectionBar();
    void syncScrollBar();
    void styleScrollBar(const TerminalTheme& theme);
    void updateTitle();
    void applySettings();
    // The key bar (terminal_tool_keybar.cpp).
    QWidget* buildKeyBar();
    void updateKeyBar();
    void pressBarKey(const QString& id);
    std::optional<QString> foreground() const;
    // Forwards: started on the first connect; their active count in the app bar and menu.
    void startForwards();
    QToolButton* makeTunnelsButton(QWidget* bar);
    void updateTunnelsButton();
    QString tunnelsMenuText() const;

    AppState& state_;
    TerminalTarget target_;
    std::shared_ptr<SessionBase> session_;
    std::shared_ptr<AgentSession> agent_;  // the same session, when it is an agent session
    LinkState linkState_ = LinkState::connecting;
    std::exception_ptr lastError_;
    bool replaying_ = false;
    bool started_ = false;
    bool active_ = true;
    bool ctrlLatched_ = false;
    bool altLatched_ = false;
    bool guestSession_ = false;
    bool shareRequested_ = false;
    bool keepAwakeHeld_ = false;
    bool hadSelectionAtTop_ = false;
    bool hadSelection_ = false;
    std::optional<HostPtr> passwordHop_;
    struct TrustAnswer;
    std::map<QString, std::shared_ptr<TrustAnswer>> trustAnswers_;
    LongCommandWatch watch_;
    std::unique_ptr<Utf8Stream> decoder_;
    QString reportedTitle_;
    std::unique_ptr<TmuxScroll> tmux_;
    TypedLine typed_;

    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QFrame* banner_ = nullptr;
    QLabel* bannerText_ = nullptr;
    QPushButton* bannerNow_ = nullptr;
    TerminalView* view_ = nullptr;
    QFrame* selectionBar_ = nullptr;
    QScrollBar* scrollBar_ = nullptr;
    QFrame* endedBar_ = nullptr;
    QPushButton* againButton_ = nullptr;
    QWidget* terminalArea_ = nullptr;
    QToolButton* menuButton_ = nullptr;
    KeyBar* keyBar_ = nullptr;
    std::shared_ptr<TunnelRunner> tunnels_;
    QToolButton* tunnelsButton_ = nullptr;
    bool forwardsStarted_ = false;
};

}  // namespace ostrel
