#pragma once

// Starts and stops the port forwards of one terminal screen over an SSH connection of its
// own, reports the state of each, and brings them back by itself when that connection ends.

#include <QObject>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <set>
#include <tuple>
#include <vector>

#include "core/async/clock.h"
#include "core/async/task.h"
#include "core/model/host.h"
#include "core/tunnels/tunnel_status.h"

namespace ostrel {

class SshClient;
class SshChannel;
class TcpListener;

// Limits of the runner; tests shorten them.
struct TunnelLimits {
    Clock::Duration remoteConnect = std::chrono::seconds(10);
    Clock::Duration cancelForward = std::chrono::seconds(5);
    Clock::Duration socksHandshake = std::chrono::seconds(15);
    int socksHandshakes = 256;  // at once; further clients are closed at once
};

class TunnelRunner : public QObject, public std::enable_shared_from_this<TunnelRunner> {
    Q_OBJECT

public:
    using Connect = std::function<Task<std::shared_ptr<SshClient>>()>;
    // Asked before the first start of a forward that listens on all interfaces.
    using AskAllInterfaces = std::function<Task<bool>(PortForward forward)>;
    // The answer to that question, to be kept on the saved forward.
    using RememberAnswer = std::function<void(PortForward forward, bool allowed)>;

    static std::shared_ptr<TunnelRunner> create(Connect connect, Clock& clock = Clock::system(),
                                                TunnelLimits limits = {});
    ~TunnelRunner() override;

    void setAllInterfacesQuestion(AskAllInterfaces ask, RememberAnswer remember);

    // Never fail: the outcome is the forward's status.
    Task<void> start(PortForward forward);
    Task<void> startAll(std::vector<PortForward> forwards);
    Task<void> stop(PortForward forward);
    Task<void> stopAll();
    // Stops everything without waiting; no notifications after it.
    void dispose();

    TunnelStatus status(const PortForward& forward) const;
    int active() const;
    bool isRunning(const PortForward& forward) const;
    static bool isAddressInUse(const std::exception_ptr& error);

Q_SIGNALS:
    void changed();

private:
    // Forwards are told apart by what they do, not by their remembered answers.
    using Key = std::tuple<ForwardKind, int, QString, int, bool>;
    static Key keyOf(const PortForward& forward);
    static PortForward forwardOf(const Key& key);
    enum class RemoteOutcome { active, refused, lost };

    struct ClientAttempt;
    struct RemoteForward {
        std::shared_ptr<SshClient> client;
        QString address;
    };

    TunnelRunner(Connect connect, Clock& clock, TunnelLimits limits);

    Task<std::shared_ptr<SshClient>> sharedClient();
    void watch(const std::shared_ptr<SshClient>& client);
    void onClientClosed(SshClient* client, const QString& reason);
    Task<bool> mayListenOnAll(PortForward forward, bool automatic);
    Task<void> startOne(PortForward forward);
    Task<RemoteOutcome> listenRemote(PortForward forward, std::shared_ptr<SshClient> client);
    void accept(const PortForward& forward, int socket);
    Task<void> serveLocal(PortForward forward, int socket);
    Task<void> serveSocks(int socket);
    Task<void> serveRemote(PortForward forward, std::shared_ptr<SshChannel> channel);
    Task<void> closeForward(Key key);
    Task<void> reconnect(std::uint64_t generation);
    void cancelReconnect();
    void setStatus(const Key& key, TunnelStatus status);

    Connect connect_;
    Clock& clock_;
    TunnelLimits limits_;
    AskAllInterfaces askAll_;
    RememberAnswer rememberAll_;
    std::shared_ptr<ClientAttempt> cached_;
    std::map<Key, TunnelStatus> statuses_;
    std::map<Key, std::unique_ptr<TcpListener>> listeners_;
    std::map<Key, RemoteForward> remoteForwards_;
    std::map<Key, PortForward> reconnecting_;
    std::set<Key> starting_;
    std::map<Key, bool> allAnswers_;
    std::uint64_t reconnectGeneration_ = 0;
    bool reconnectRunning_ = false;
    std::uint64_t stopAlls_ = 0;
    TimerHandle reconnectTimer_;
    std::optional<Promise<void>> reconnectWake_;
    std::shared_ptr<int> socksHandshakes_ = std::make_shared<int>(0);
    bool disposed_ = false;
};

}  // namespace ostrel
