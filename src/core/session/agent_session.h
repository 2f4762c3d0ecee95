#pragma once

// A terminal through the server agent (`ostrel-ssh attach`): the agent keeps the shell
// running while the app is away, and each reconnect resumes the output at the first byte
// not shown yet.

#include <QString>
#include <functional>
#include <optional>

#include "core/session/session_base.h"
#include "ostrel_core/frames.h"

namespace ostrel {

class SshChannel;

struct AgentSessionOptions {
    QString deviceId;                     // sent as "device_id"
    QString lang = QStringLiteral("en");  // interface language
    std::optional<QString> session;       // reattach to this session; none: a new one
    bool take = false;                    // take the session over from another device
    std::optional<QString> title;
    // A new session's parameters.
    std::optional<QString> name;
    std::optional<QString> cwd;
    bool mkdir = false;
    std::optional<QString> cmd;
    std::optional<QString> pushOwner;
    std::function<void(const QString& name)> onForeground;
    std::function<void(const QString& text)> onNotice;
    std::function<void(const QString& id)> onSession;  // the agent gave another session id
};

// The next output byte wanted, and up to where the agent's output is history.
struct OutputCursor {
    std::uint64_t offset = 0;
    std::uint64_t headOffset = 0;
};

class AgentSession final : public SessionBase {
    Q_OBJECT

public:
    static std::shared_ptr<AgentSession> create(ConnectAction connect, SessionNotices notices,
                                                AgentSessionOptions options,
                                                Clock& clock = Clock::system());

    // The command line that starts the agent's attach.
    static QString command();

    void write(const QByteArray& bytes) override;
    void resize(int cols, int rows) override;

    const std::optional<QString>& session() const { return options_.session; }
    const std::optional<QString>& title() const { return options_.title; }
    const std::optional<QString>& foreground() const { return foreground_; }
    const std::optional<QString>& tmuxPrefix() const { return tmuxPrefix_; }
    std::optional<bool> view() const { return view_; }
    const OutputCursor& cursor() const { return cursor_; }

protected:
    Task<bool> runOnce(std::shared_ptr<SshClient> client) override;
    void probe() override;
    bool shipsDiagnostics() const override { return true; }

private:
    AgentSession(ConnectAction connect, SessionNotices notices, AgentSessionOptions options,
                 Clock& clock);

    void sendHello();
    void send(const Bytes& frame);
    void received(const QByteArray& data);
    void handle(const Frame& frame);
    void outputEnded(std::optional<int> status);
    void finishRun(bool ended);
    void failRun(std::exception_ptr error);
    void pingTick();

    AgentSessionOptions options_;
    OutputCursor cursor_;
    std::optional<bool> view_;
    std::optional<QString> foreground_;
    std::optional<QString> tmuxPrefix_;

    std::shared_ptr<SshChannel> channel_;
    std::unique_ptr<FrameParser> parser_;
    std::optional<Promise<bool>> run_;
    Clock::TimePoint lastReceived_{};
    int framesThisRun_ = 0;
    std::uint64_t framesReceived_ = 0;
    int outputFrames_ = 0;
    TimerHandle pingTimer_;
    TimerHandle eofTimer_;
    TimerHandle probeTimer_;
};

}  // namespace ostrel
