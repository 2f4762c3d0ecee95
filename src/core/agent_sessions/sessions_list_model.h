#pragma once

// What the sessions sheet shows and keeps between requests: the list (or why it could not
// be read), the one list request whose answer is shown, and the watch over sessions handed
// over to another user. The requests themselves are given, so the rules can be tested
// without a server.

#include <QObject>
#include <QPointer>
#include <QSet>
#include <exception>
#include <functional>
#include <optional>
#include <vector>

#include "core/agent_sessions/agent_requests.h"
#include "core/model/host.h"

namespace ostrel {

struct AgentSessionRequests {
    std::function<Task<std::vector<AgentSessionInfo>>(std::optional<QString> kill)> list;
    std::function<Task<std::optional<AgentSessionInfo>>(QString id, AgentControl control,
                                                        std::optional<QString> user, bool view)>
        control;
};

class SessionsListModel : public QObject {
    Q_OBJECT

public:
    static constexpr auto kWatchEvery = std::chrono::seconds(4);
    static constexpr auto kWatchFor = std::chrono::seconds(600);

    // `persist` saves the host after its lastSessionId changed.
    SessionsListModel(HostPtr host, AgentSessionRequests requests, std::function<void()> persist,
                      Clock& clock = Clock::system(), QObject* parent = nullptr);
    ~SessionsListModel() override;

    bool loading() const { return loading_; }
    // Why the shown request failed; null while loading or after a success.
    std::exception_ptr error() const { return error_; }
    const std::vector<AgentSessionInfo>& sessions() const { return sessions_; }
    QStringList sessionNames() const;
    const QSet<QString>& watched() const { return watched_; }
    bool watching() const { return watching_; }

    // A new list request; it replaces the one whose answer would have been shown.
    void refresh();
    // Ends the session: the agent's answer is the remaining list. The host's lastSessionId
    // is cleared only once the agent confirmed it.
    void kill(const QString& id);
    // Share, stop sharing or hand over; a hand-over is then watched until it is taken.
    void control(const QString& id, AgentControl control, std::optional<QString> user = std::nullopt,
                 bool view = false);
    // The sheet closed: no more requests are started and none is shown.
    void stop();

Q_SIGNALS:
    void changed();
    // A control request failed; the sheet tells the user.
    void controlFailed(std::exception_ptr error);

private:
    Task<void> runList(std::optional<QString> kill);
    Task<void> runControl(QString id, AgentControl control, std::optional<QString> user, bool view);
    Task<void> runWatchTick();
    void watch(const QString& id);
    void scheduleTick();
    void stopWatching();
    void show(std::vector<AgentSessionInfo> list);

    HostPtr host_;
    AgentSessionRequests requests_;
    std::function<void()> persist_;
    Clock& clock_;
    bool stopped_ = false;
    bool loading_ = false;
    std::exception_ptr error_;
    std::vector<AgentSessionInfo> sessions_;
    quint64 generation_ = 0;  // of the request whose answer is shown

    QSet<QString> watched_;
    bool watching_ = false;
    bool watchRequestRunning_ = false;
    Clock::TimePoint watchDeadline_{};
    TimerHandle watchTimer_;
};

}  // namespace ostrel
