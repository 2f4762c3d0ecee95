#pragma once

// An SSH connection driven from the Qt event loop without ever blocking it: libssh runs in
// non-blocking mode, socket notifiers tell when to let it read or write, and every
// operation that libssh answers with "again" is retried on the next pass. Results and data
// arrive on the UI thread.

#include <libssh/libssh.h>

#include <QObject>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/async/clock.h"
#include "core/async/task.h"

class QSocketNotifier;

namespace ostrel {

class SshChannel;

// Time limits; tests shorten them.
struct SshLimits {
    Clock::Duration tcp = std::chrono::seconds(8);
    Clock::Duration handshakePinned = std::chrono::seconds(8);
    Clock::Duration handshakeUnpinned = std::chrono::seconds(90);
    Clock::Duration auth = std::chrono::seconds(16);
    Clock::Duration keepAliveInterval = std::chrono::seconds(10);
    Clock::Duration channelOpen = std::chrono::seconds(8);
    Clock::Duration raceStagger = std::chrono::milliseconds(400);
};

struct PtyRequest {
    int cols = 80;
    int rows = 24;
    QString term = QStringLiteral("xterm-256color");
};

struct HostKeyInfo {
    QString type;         // e.g. "ssh-ed25519"
    QString fingerprint;  // "SHA256:" + unpadded Base64 of the key blob's digest
};

using SshIdentity = std::shared_ptr<ssh_key_struct>;
// Asked when the server wants a password; nothing means none is given.
using PasswordSource = std::function<Task<std::optional<QString>>()>;

class SshClient : public QObject, public std::enable_shared_from_this<SshClient> {
    Q_OBJECT

public:
    // Takes over a connected socket (closed when the client is done with it).
    static std::shared_ptr<SshClient> create(int socket, QString address, int port, QString user,
                                             Clock& clock, SshLimits limits);
    ~SshClient() override;

    // Connection set-up, in this order (see connectSsh).
    // The key exchange must be over, and the host key accepted, within `limit`:
    // `finishHandshake` stops that clock.
    void startHandshakeClock(Clock::Duration limit);
    Task<HostKeyInfo> keyExchange();
    void finishHandshake();
    // Logs in with the identities, then the password (or keyboard-interactive answered with
    // it); fails with SshAuthRefused, or SshAuthAborted after `limits.auth`.
    Task<void> authenticate(std::vector<SshIdentity> identities, PasswordSource password);

    // Channels of an authenticated client.
    Task<std::shared_ptr<SshChannel>> openExec(QString command,
                                               std::optional<PtyRequest> pty = std::nullopt);
    Task<std::shared_ptr<SshChannel>> openShell(PtyRequest pty);
    Task<std::shared_ptr<SshChannel>> openDirectTcpip(QString host, int port,
                                                      QString originHost = QStringLiteral("127.0.0.1"),
                                                      int originPort = 0);
    Task<std::shared_ptr<SshChannel>> openSubsystem(QString name);

    // Remote forwards; connections to them go to the forward handler.
    Task<int> listenForward(QString address, int port);  // gives the bound port
    Task<void> cancelForward(QString address, int port);
    using ForwardHandler = std::function<void(std::shared_ptr<SshChannel> channel, int boundPort,
                                              QString originator, int originatorPort)>;
    void setForwardHandler(ForwardHandler handler);

    // Sends keepalive@openssh.com and finishes when the server has answered.
    Task<void> keepAlive();

    bool isOpen() const { return !closed_; }
    const QString& address() const { return address_; }
    const QString& user() const { return user_; }
    const SshLimits& limits() const { return limits_; }
    // Why the connection ended; empty while it is open or after close().
    QString closeReason() const;

    // Ends the connection: open channels end with "connection closed".
    void close();
    // This client was reached through `jump`: `jump` is closed when this connection ends,
    // and `carrier` (what moves our bytes over it) lives as long as this connection.
    void adoptJump(std::shared_ptr<SshClient> jump, std::shared_ptr<QObject> carrier);
    // The id of the host this connection is for: its diagnostic lines (and those of the jump
    // hosts it goes through) are tagged with it, so they are shipped to that host only.
    void setDiagHost(const QString& host);

Q_SIGNALS:
    // The transport ended; `reason` is empty after close().
    void closed(const QString& reason);

private:
    friend class SshChannel;
    struct GlobalRequest {
        std::function<int()> call;
        std::optional<Promise<int>> done;
    };

    SshClient(int socket, QString address, int port, QString user, Clock& clock, SshLimits limits);

    void drive();
    bool pollSession();  // false when the connection is lost
    void scheduleDrive();
    void updateNotifiers();
    Task<void> nextPass();
    Task<int> retry(std::function<int()> call, int againCode);
    Task<std::optional<QString>> whileOpen(Task<std::optional<QString>> answer);
    // Steps of authenticate: each gives whether the server let us in.
    Task<bool> tryIdentities(std::vector<SshIdentity> identities);
    Task<bool> tryPassword(PasswordSource password);
    // Keyboard-interactive with `password` as the answer to one hidden prompt: the final
    // SSH_AUTH_* code.
    Task<int> answerHiddenPrompt(QByteArray password);
    bool authSucceeded(int rc) const;  // throws on SSH_AUTH_ERROR
    int authMethods() const;
    Task<std::shared_ptr<SshChannel>> openChannel(std::function<int(ssh_channel)> open,
                                                  std::vector<std::function<int(ssh_channel)>> requests);
    void requireOpen() const;
    QString libsshError() const;

    Task<int> globalRequest(std::function<int()> call);
    void pumpGlobalRequests();
    void acceptForwardedChannels();
    void sendKeepAliveQuietly();
    std::function<int()> keepAliveRequest();
    void forget(SshChannel* channel);

    // Ends the connection with `error` (nullptr: closed on purpose).
    void shutdown(std::exception_ptr error);

    ssh_session session_ = nullptr;
    ssh_event event_ = nullptr;
    int socket_ = -1;
    bool socketWithLibssh_ = false;  // ssh_connect() has taken the socket over
    QString address_;
    QString diagHost_;
    QString user_;
    Clock& clock_;
    SshLimits limits_;

    std::unique_ptr<QSocketNotifier> readNotifier_;
    std::unique_ptr<QSocketNotifier> writeNotifier_;
    std::vector<Promise<void>> waiters_;
    std::vector<std::function<void(const std::exception_ptr&)>> closeListeners_;
    TimerHandle fallbackTick_;
    TimerHandle phaseTimer_;
    TimerHandle keepAliveTimer_;
    bool driving_ = false;
    bool driveAgain_ = false;
    bool driveScheduled_ = false;

    std::vector<SshChannel*> channels_;
    std::deque<GlobalRequest> globalRequests_;
    // For telling a dead link from a quiet one at each keep-alive tick.
    std::uint64_t globalAnswers_ = 0;
    std::uint64_t globalAnswersAtTick_ = 0;
    bool heardSinceTick_ = false;
    int remoteForwards_ = 0;
    ForwardHandler forwardHandler_;

    bool closed_ = false;
    std::exception_ptr closeError_;
    std::shared_ptr<SshClient> jump_;
    std::shared_ptr<QObject> carrier_;
};

// What a command printed and how it ended.
struct ExecResult {
    QByteArray out;
    QByteArray err;
    std::optional<int> exitStatus;
};

// Runs `command` on `client` without a pseudo-terminal, feeding it `input`, and collects
// its output until the channel closes.
Task<ExecResult> runCommand(std::shared_ptr<SshClient> client, QString command, QByteArray input = {});

}  // namespace ostrel
