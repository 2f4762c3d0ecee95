#pragma once

// A terminal session that outlives lost connections: it asks its owner for a connected SSH
// client, runs the terminal over it until the link ends, and reconnects by itself with a
// growing pause until the session ends for good or is closed. Output and state changes
// arrive as signals on the UI thread.

#include <QByteArray>
#include <QObject>
#include <functional>
#include <memory>
#include <optional>

#include "core/async/clock.h"
#include "core/async/task.h"
#include "core/session/link_state.h"

namespace ostrel {

class SshChannel;
class SshClient;

// Gives a connected client for each attempt (supplied by the terminal screen).
using ConnectAction = std::function<Task<std::shared_ptr<SshClient>>()>;

enum class StatusColor { yellow, green, red };

// The bytes of a status line the engine writes into a terminal: CR LF, colour, "[text]",
// reset, CR LF.
QByteArray statusLine(StatusColor color, const QString& text);

class SessionBase : public QObject, public std::enable_shared_from_this<SessionBase> {
    Q_OBJECT

public:
    ~SessionBase() override;

    LinkState state() const { return state_; }
    std::optional<int> code() const { return code_; }
    bool isClosed() const { return closed_; }
    int cols() const { return cols_; }
    int rows() const { return rows_; }

    // Starts the reconnect loop (runs on by itself).
    void start();
    // Ends the session for good; finishes when the loop has ended.
    Task<void> close();
    // Checks the link at once and ends a reconnect pause.
    void nudge();

    virtual void write(const QByteArray& bytes) = 0;
    virtual void resize(int cols, int rows);

    // The host this session is about: its log lines are tagged with it, and the diagnostics
    // log goes to its server with only the lines about it or about no host. Set before start().
    void setDiagHost(QString host) { diagHost_ = std::move(host); }

Q_SIGNALS:
    // Terminal output; `replay` marks history replayed after a reconnect, whose terminal
    // answers must not be sent to the live shell.
    void output(const QByteArray& chunk, bool replay);
    void stateChanged(LinkState state);

protected:
    SessionBase(ConnectAction connect, SessionNotices notices, Clock& clock);

    // One connection's run: true when the session ended, false when the link was lost.
    virtual Task<bool> runOnce(std::shared_ptr<SshClient> client) = 0;
    // The link check of nudge() while connected.
    virtual void probe() = 0;
    // Asks the server for a keep-alive answer; closes the client when none comes within 4 s.
    void probeWithKeepAlive();
    // Opens the terminal's channel on a fresh connection within the client's channel-open
    // limit: a server that took the login and then went silent must not hold the attempt.
    Task<std::shared_ptr<SshChannel>> openWithinLimit(std::shared_ptr<SshClient> client,
                                                      Task<std::shared_ptr<SshChannel>> opening);

    // Whether the diagnostics log is shipped over this session's connection: only the agent
    // stores it; on a plain server the command would run whatever goes by that name.
    virtual bool shipsDiagnostics() const { return false; }

    // A diagnostic line about this session's host.
    void logLine(const QString& text) const;

    void setState(LinkState state);
    void emitOutput(const QByteArray& bytes, bool replay = false);
    void emitStatus(StatusColor color, const QString& text);
    // Typing is logged once a second as a byte count, never per keystroke: that would put
    // password lengths and typing rhythm in a log that is shipped to a server.
    void noteInput(qsizetype bytes, bool dropped);

    Clock& clock_;
    const SessionNotices notices_;
    std::shared_ptr<SshClient> client_;
    int cols_ = 80;
    int rows_ = 24;
    std::optional<int> code_;

private:
    Task<void> loop();
    Task<void> pause(Clock::Duration duration);
    void shipSoon(std::weak_ptr<SshClient> client);
    void flushInputLog();

    ConnectAction connect_;
    QString diagHost_;
    LinkState state_ = LinkState::connecting;
    bool started_ = false;
    bool closed_ = false;
    bool connectedThisRun_ = false;
    std::optional<Promise<void>> wake_;
    Promise<void> done_;
    TimerHandle shipTimer_;

    TimerHandle inputLogTimer_;
    bool inputLogPending_ = false;
    qint64 inputBytes_ = 0;
    int inputWrites_ = 0;
    qint64 droppedBytes_ = 0;
    int droppedWrites_ = 0;
};

}  // namespace ostrel
