/*
 * Keeps port forwards running over one shared SSH connection and publishes a status for each. A
 * forward is known by its `Key`, found in `listeners_` or `remoteForwards_` while it runs and in
 * `reconnecting_` while its connection is being restored. `start` and `startAll` settle consent
 * and go through `startOne`; accepted sockets and channels opened by the server then go to a
 * `serve…` coroutine that ends in a stream join. When the connection drops, `onClientClosed` hands
 * the forwards to a single `reconnect` loop. Other calls can run at a `co_await`, so maps,
 * `disposed_` and the counters `stopAlls_` and `reconnectGeneration_` are checked again
 * afterwards.
 */
#include "core/tunnels/tunnel_runner.h"

#include <unistd.h>

#include <QPointer>
#include <cerrno>

#include "core/async/timeout.h"
#include "core/ssh/ssh_channel.h"
#include "core/ssh/ssh_client.h"
#include "core/ssh/ssh_errors.h"
#include "core/ssh/tcp_connect.h"
#include "core/tunnels/socks5_server.h"
#include "core/tunnels/stream_join.h"
#include "core/tunnels/tcp_listener.h"

namespace ostrel {

namespace {

// The session engine's pause before the next attempt: 0.5 s doubling to at most 10 s.
Clock::Duration pauseFor(int attempt) {
    // Attempts 0 to 4 wait 500, 1000, 2000, 4000 and 8000 ms; attempt 5 would give 16000 and is
    // cut to 10000. Capping the exponent at 5 also keeps the shift from overflowing during a long
    // outage.
    return std::chrono::milliseconds(std::min(500 * (1 << std::min(attempt, 5)), 10000));
}

// The error must not be null, as rethrowing a null pointer is undefined. Something not derived
// from std::exception gives an empty text.
QString errorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return {};
    }
}

bool listensOnAll(const PortForward& forward) {
    // For a remote forward `all` concerns the address the server listens on, so this machine opens
    // nothing and no question is asked.
    return forward.all && forward.kind != ForwardKind::remote;
}

// Errors that another attempt would only repeat.
bool endsReconnecting(const std::exception_ptr& error) {
    return errorIs<HostKeyMismatch>(error) || errorIs<TrustDeclined>(error) || isAuthError(error);
}

const QString kServerRefused = QStringLiteral("server refused the port");
const QString kConnectionClosed = QStringLiteral("connection closed");

}  // namespace

// One try at opening the connection, shared by those who wait for it. Waiters hold their own
// pointer, so the result stays readable after `cached_` has moved on. Once `ready` resolves,
// either `client` or `error` is set.
struct TunnelRunner::ClientAttempt {
    Promise<void> ready;  // always resolved; the outcome is below
    std::shared_ptr<SshClient> client;
    std::exception_ptr error;
};

// The coroutines call `shared_from_this()`, so a runner must be owned by a shared_ptr from the
// start.
std::shared_ptr<TunnelRunner> TunnelRunner::create(Connect connect, Clock& clock, TunnelLimits limits) {
    return std::shared_ptr<TunnelRunner>(new TunnelRunner(std::move(connect), clock, limits));
}

TunnelRunner::TunnelRunner(Connect connect, Clock& clock, TunnelLimits limits)
    : connect_(std::move(connect)), clock_(clock), limits_(limits) {}

TunnelRunner::~TunnelRunner() = default;

// Without an `ask` function, a forward that needs consent and has no earlier yes is refused.
void TunnelRunner::setAllInterfacesQuestion(AskAllInterfaces ask, RememberAnswer remember) {
    askAll_ = std::move(ask);
    rememberAll_ = std::move(remember);
}

// `autoStart` and `allOk` are not part of the identity, so changing them still addresses the same
// running forward.
TunnelRunner::Key TunnelRunner::keyOf(const PortForward& f) {
    return {f.kind, f.l, f.h, f.r, f.all};
}

PortForward TunnelRunner::forwardOf(const Key& key) {
    PortForward forward;
    // The order must match `keyOf`; `std::get<1>` in `watch` and `closeForward` relies on it as
    // well. Fields outside the key keep their defaults, so `allOk` and `autoStart` are lost in the
    // rebuilt forward.
    std::tie(forward.kind, forward.l, forward.h, forward.r, forward.all) = key;
    return forward;
}

TunnelStatus TunnelRunner::status(const PortForward& forward) const {
    auto it = statuses_.find(keyOf(forward));
    return it == statuses_.end() ? TunnelStatus{} : it->second;
}

int TunnelRunner::active() const {
    int count = 0;
    for (const auto& [key, status] : statuses_) count += status.state == TunnelState::active;
    return count;
}

// Does not cover a remote forward still waiting for its login, which is in none of these maps;
// `starting_` fills that gap.
bool TunnelRunner::isRunning(const PortForward& forward) const {
    const Key key = keyOf(forward);
    return listeners_.contains(key) || remoteForwards_.contains(key) || reconnecting_.contains(key);
}

bool TunnelRunner::isAddressInUse(const std::exception_ptr& error) {
    try {
        // Only a `SocketCallError` can count as a busy port; a login or SSH failure ends in the
        // catch-all and gives false.
        std::rethrow_exception(error);
    } catch (const SocketCallError& e) {
        return e.code() == 98 || e.code() == 48 || e.code() == 10048 ||
               e.message().contains(QStringLiteral("shared flag"));
    } catch (...) {
        return false;
    }
}

void TunnelRunner::setStatus(const Key& key, TunnelStatus status) {
    statuses_[key] = std::move(status);
    if (!disposed_) Q_EMIT changed();
}

// One SSH connection for every forward; callers that arrive while it is being opened
// share the attempt.
Task<std::shared_ptr<SshClient>> TunnelRunner::sharedClient() {
    auto self = shared_from_this();
    // The local copy matters: while this call waits, `cached_` may be cleared or replaced by
    // another attempt.
    if (auto attempt = cached_) {
        co_await attempt->ready.task();
        if (attempt->client && attempt->client->isOpen()) co_return attempt->client;
        // The attempt failed or its connection has closed. If it is still the cached one, it is
        // dropped and a new one opened below. If another caller has already started a newer
        // attempt, this call waits for that one and takes over its error rather than logging in
        // again.
        if (cached_ == attempt) {
            cached_.reset();
        } else if (auto other = cached_) {
            co_await other->ready.task();
            if (other->error) std::rethrow_exception(other->error);
            if (other->client && other->client->isOpen()) co_return other->client;
            if (cached_ == other) cached_.reset();
        }
    }
    auto attempt = std::make_shared<ClientAttempt>();
    // Published before the first wait, so callers arriving during the login find it and do not
    // open a second connection.
    cached_ = attempt;
    try {
        attempt->client = co_await connect_();
    } catch (...) {
        // Kept instead of thrown at once, because the waiters must be woken and given the same
        // error first.
        attempt->error = std::current_exception();
    }
    if (!attempt->error && cached_ != attempt) {
        // Everything was stopped while we waited: this connection is not wanted.
        attempt->client->close();
        attempt->client.reset();
        attempt->error = std::make_exception_ptr(SshStateError(kConnectionClosed));
    }
    attempt->ready.resolve();
    if (attempt->error) {
        if (cached_ == attempt) cached_.reset();
        std::rethrow_exception(attempt->error);
    }
    // Reached only by the call that opened the connection, so its signals are hooked up once
    // however many callers share it.
    watch(attempt->client);
    co_return attempt->client;
}

void TunnelRunner::watch(const std::shared_ptr<SshClient>& client) {
    // A shared pointer captured in a handler that the client itself stores would keep the client
    // alive for good; hence the raw pointer here and the weak ones below.
    SshClient* raw = client.get();
    QObject::connect(raw, &SshClient::closed, this,
                     [this, raw](const QString& reason) { onClientClosed(raw, reason); });
    std::weak_ptr<TunnelRunner> weak = weak_from_this();
    std::weak_ptr<SshClient> weakClient = client;
    client->setForwardHandler([weak, weakClient](std::shared_ptr<SshChannel> channel, int boundPort, QString, int) {
        auto self = weak.lock();
        auto owner = weakClient.lock();
        if (self && owner) {
            // The server names only the port, so client and port together select the forward. A
            // channel without a match, for instance one arriving just after its forward was
            // stopped, is closed.
            for (const auto& [key, record] : self->remoteForwards_) {
                if (record.client == owner && std::get<1>(key) == boundPort) {
                    self->serveRemote(forwardOf(key), std::move(channel)).detach();
                    return;
                }
            }
        }
        channel->close();
    });
}

void TunnelRunner::onClientClosed(SshClient* client, const QString& reason) {
    // A newer attempt may already be cached, and it must survive the end of an older connection.
    if (cached_ && cached_->client.get() == client) cached_.reset();
    // A close without a reason is taken as final: remote forwards go to error and no reconnect
    // loop is started.
    const bool comesBack = !reason.isEmpty() && !disposed_;
    for (auto it = remoteForwards_.begin(); it != remoteForwards_.end();) {
        if (it->second.client.get() != client) {
            ++it;
            continue;
        }
        // Copied because erasing the entry destroys the key it refers to.
        const Key key = it->first;
        it = remoteForwards_.erase(it);
        if (comesBack) {
            reconnecting_[key] = forwardOf(key);
            setStatus(key, {TunnelState::reconnecting, {}});
        } else {
            setStatus(key, {TunnelState::error, kConnectionClosed});
        }
    }
    if (!comesBack) return;
    // Local listeners stay open; they show that the connection behind them is coming back.
    for (const auto& [key, listener] : listeners_) {
        auto it = statuses_.find(key);
        // A forward that is still starting is left to its own `startOne`, which sets the outcome.
        if (it == statuses_.end() || it->second.state != TunnelState::active) continue;
        reconnecting_[key] = forwardOf(key);
        setStatus(key, {TunnelState::reconnecting, {}});
    }
    // One loop is enough: it looks at `reconnecting_` again in each round and so picks up keys
    // added while it runs.
    if (!reconnecting_.empty() && !reconnectRunning_) {
        reconnectRunning_ = true;
        reconnect(++reconnectGeneration_).detach();
    }
}

void TunnelRunner::cancelReconnect() {
    // The new number makes a running loop see itself as cancelled at its next check. With the
    // timer cancelled nothing else would wake a sleeping loop, so its promise is resolved here;
    // otherwise it would wait forever and keep the runner alive.
    ++reconnectGeneration_;
    reconnectRunning_ = false;
    reconnectTimer_.cancel();
    if (auto wake = std::exchange(reconnectWake_, std::nullopt)) wake->resolve();
}

// Each round pauses, gets a connection and restores what it can; forwards left in `reconnecting_`
// bring another round with a longer pause. The loop ends when the map is empty, on an error that a
// retry would repeat, or when its generation is outdated.
Task<void> TunnelRunner::reconnect(std::uint64_t generation) {
    auto self = shared_from_this();
    const auto cancelled = [this, generation] { return generation != reconnectGeneration_ || disposed_; };
    for (int attempt = 0; !reconnecting_.empty(); ++attempt) {
        Promise<void> woken;
        reconnectWake_ = woken;
        reconnectTimer_ = clock_.startTimer(pauseFor(attempt), [woken] { woken.resolve(); });
        co_await woken.task();
        // Leaves `reconnectRunning_` alone: `cancelReconnect` has cleared it already, and a newer
        // loop may have set it again.
        if (cancelled()) co_return;
        reconnectWake_.reset();
        std::shared_ptr<SshClient> client;
        try {
            client = co_await sharedClient();
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            if (cancelled()) co_return;
            if (!endsReconnecting(error)) continue;
            for (const auto& [key, forward] : std::map(reconnecting_)) {
                reconnecting_.erase(key);
                if (listeners_.contains(key)) continue;  // a listener stays and may serve later
                setStatus(key, {TunnelState::error, errorText(error)});
            }
            break;
        }
        if (cancelled()) co_return;
        // Iterates over a copy, since entries are erased on the way and `stop` may change the map
        // during the wait below. For the same reason each key is looked up again before it is
        // used.
        for (const auto& [key, forward] : std::map(reconnecting_)) {
            if (!reconnecting_.contains(key) || !client->isOpen()) continue;
            // A local or dynamic listener was never closed, so a live connection is enough to make
            // it active again.
            if (forward.kind != ForwardKind::remote) {
                reconnecting_.erase(key);
                setStatus(key, {TunnelState::active, {}});
                continue;
            }
            const RemoteOutcome outcome = co_await listenRemote(forward, client);
            if (cancelled()) co_return;
            if (outcome == RemoteOutcome::lost) continue;  // the next round tries again
            reconnecting_.erase(key);
            if (outcome == RemoteOutcome::refused) setStatus(key, {TunnelState::portBusy, kServerRefused});
        }
        // A success starts the pauses afresh should the new connection fail at once.
        if (client->isOpen()) attempt = -1;
    }
    reconnectRunning_ = false;
}

// Asks the server for the remote port on `client`; on success the forward is recorded
// and active.
Task<TunnelRunner::RemoteOutcome> TunnelRunner::listenRemote(PortForward forward,
                                                               std::shared_ptr<SshClient> client) {
    auto self = shared_from_this();
    const Key key = keyOf(forward);
    const QString address = forward.all ? QStringLiteral("0.0.0.0") : QStringLiteral("localhost");
    try {
        co_await client->listenForward(address, forward.l);
    } catch (...) {
        // With the connection still open the server itself said no, and asking again is pointless;
        // with it gone the request may succeed on the next one.
        co_return client->isOpen() ? RemoteOutcome::refused : RemoteOutcome::lost;
    }
    // If the connection closed meanwhile, `onClientClosed` has already run and would not clear a
    // record added now.
    if (!client->isOpen()) co_return RemoteOutcome::lost;
    reconnecting_.erase(key);
    remoteForwards_[key] = RemoteForward{client, address};
    setStatus(key, {TunnelState::active, {}});
    co_return RemoteOutcome::active;
}

Task<bool> TunnelRunner::mayListenOnAll(PortForward forward, bool automatic) {
    auto self = shared_from_this();
    if (!listensOnAll(forward)) co_return true;
    const Key key = keyOf(forward);
    std::optional<bool> answer = forward.allOk;
    // An answer given during this run wins over the one stored in the forward.
    if (auto it = allAnswers_.find(key); it != allAnswers_.end()) answer = it->second;
    if (answer == true) co_return true;
    // A refused forward stays down at the next automatic start; a start by hand asks again.
    if (answer == false && automatic) co_return false;
    bool allowed = false;
    if (askAll_) {
        try {
            allowed = co_await askAll_(forward);
        } catch (...) {
            allowed = false;
        }
    }
    // A refusal is kept as well, including the one that stands in for a missing or throwing
    // question.
    allAnswers_[key] = allowed;
    if (rememberAll_) rememberAll_(forward, allowed);
    co_return allowed;
}

Task<void> TunnelRunner::start(PortForward forward) {
    auto self = shared_from_this();
    const Key key = keyOf(forward);
    // `starting_` covers the time spent on the question and the login, so a second start of the
    // same forward returns instead of running alongside. The key is inserted before the first
    // wait.
    if (isRunning(forward) || starting_.contains(key)) co_return;
    starting_.insert(key);
    if (co_await mayListenOnAll(forward, false)) co_await startOne(forward);
    starting_.erase(key);
}

// Starts the forwards one after another, so this call has at most one question open at a time.
// `disposed_` is read for each forward because disposal can come in between.
Task<void> TunnelRunner::startAll(std::vector<PortForward> forwards) {
    auto self = shared_from_this();
    for (const PortForward& forward : forwards) {
        if (!forward.autoStart || disposed_) continue;
        const Key key = keyOf(forward);
        if (isRunning(forward) || starting_.contains(key)) continue;
        starting_.insert(key);
        if (co_await mayListenOnAll(forward, true)) co_await startOne(forward);
        starting_.erase(key);
    }
}

// Takes no `self`; `start` and `startAll` hold one while they await it. Failures end up in the
// status and are not thrown on.
Task<void> TunnelRunner::startOne(PortForward forward) {
    const Key key = keyOf(forward);
    // Compared after a failure to tell whether `stopAll` ran in the meantime.
    const std::uint64_t stops = stopAlls_;
    setStatus(key, {TunnelState::starting, {}});
    std::exception_ptr failure;
    try {
        if (forward.kind == ForwardKind::remote) {
            auto client = co_await sharedClient();
            if (disposed_) co_return;
            const RemoteOutcome outcome = co_await listenRemote(forward, client);
            if (outcome == RemoteOutcome::refused) setStatus(key, {TunnelState::portBusy, kServerRefused});
            // Thrown to reach the common failure path below, whereas a refusal already has its
            // final status.
            if (outcome == RemoteOutcome::lost) throw SshStateError(kConnectionClosed);
            co_return;
        }
        std::weak_ptr<TunnelRunner> weak = weak_from_this();
        // The port is bound before the login, so a busy one shows without waiting for the server.
        // The handler holds a weak pointer because the runner owns the listener, and a strong one
        // would form a cycle.
        listeners_[key] = std::make_unique<TcpListener>(forward.all, forward.l, [weak, forward](int socket) {
            if (auto self = weak.lock()) self->accept(forward, socket);
            else ::close(socket);
        });
        // A failing login shows at once, not at the first connection.
        co_await sharedClient();
        if (!listeners_.contains(key)) co_return;  // stopped meanwhile
        setStatus(key, {TunnelState::active, {}});
    } catch (...) {
        // Only stored here, since C++ does not allow `co_await` inside a catch block and the
        // cleanup needs it.
        failure = std::current_exception();
    }
    if (failure) {
        // Gives the port back if the listener was opened before the failure.
        co_await closeForward(key);
        // Everything was stopped while this one started: it is stopped, not failed.
        if (stops != stopAlls_) {
            setStatus(key, {});
            co_return;
        }
        setStatus(key, {isAddressInUse(failure) ? TunnelState::portBusy : TunnelState::error,
                        errorText(failure)});
    }
}

void TunnelRunner::accept(const PortForward& forward, int socket) {
    if (forward.kind == ForwardKind::dynamic) {
        // Limits handshakes in progress, not connections: a client stops counting once it is
        // joined to its channel. One above the limit is closed without a SOCKS reply.
        if (*socksHandshakes_ >= limits_.socksHandshakes) {
            ::close(socket);
            return;
        }
        serveSocks(socket).detach();
    } else {
        serveLocal(forward, socket).detach();
    }
}

Task<void> TunnelRunner::serveLocal(PortForward forward, int socket) {
    auto self = shared_from_this();
    std::shared_ptr<SshChannel> channel;
    try {
        // Opens a new connection if the shared one is gone, so a client's arrival can bring it
        // back without waiting for the reconnect pause.
        auto client = co_await sharedClient();
        channel = co_await client->openDirectTcpip(forward.h, forward.r);
    } catch (...) {
        channel.reset();
    }
    if (channel) joinSocketAndChannel(socket, std::move(channel));
    else ::close(socket);
}

Task<void> TunnelRunner::serveSocks(int socket) {
    auto self = shared_from_this();
    auto counter = socksHandshakes_;
    ++*counter;
    std::weak_ptr<TunnelRunner> weak = self;
    // A coroutine lambda reads its captures from the closure object; `serveSocks5` takes the
    // opener by value and so keeps it alive while the channel is being opened.
    SocksOpener opener = [weak](QString host, int port) -> Task<std::shared_ptr<SshChannel>> {
        auto runner = weak.lock();
        if (!runner) throw SshStateError(kConnectionClosed);
        auto client = co_await runner->sharedClient();
        co_return co_await client->openDirectTcpip(host, port);
    };
    co_await serveSocks5(socket, std::move(opener), clock_, limits_.socksHandshake);
    // `serveSocks5` swallows failures of the negotiation and of the opener, so a refused or
    // timed-out client is counted down too.
    --*counter;
}

// The reverse direction: the server has accepted a connection, and this side dials the target. If
// that fails, closing the channel is the answer the far client gets.
Task<void> TunnelRunner::serveRemote(PortForward forward, std::shared_ptr<SshChannel> channel) {
    auto self = shared_from_this();
    int socket = -1;
    try {
        socket = co_await connectTcp(forward.h, forward.r, clock_, limits_.remoteConnect);
    } catch (...) {
        socket = -1;
    }
    if (socket >= 0) joinSocketAndChannel(socket, std::move(channel));
    else channel->close();
}

// Forgets the forward in all three maps before the first wait, so `isRunning` is false at once.
// Streams already joined run on, since a `Join` does not depend on the listener.
Task<void> TunnelRunner::closeForward(Key key) {
    auto self = shared_from_this();
    listeners_.erase(key);
    reconnecting_.erase(key);
    auto it = remoteForwards_.find(key);
    if (it == remoteForwards_.end()) co_return;
    // Moved out because the iterator must not be used after the wait, when the map may have
    // changed.
    RemoteForward record = std::move(it->second);
    remoteForwards_.erase(it);
    if (!record.client->isOpen()) co_return;
    try {
        // The cancel request is best effort: an error or a timeout is ignored, as the forward is
        // already gone on this side.
        co_await withTimeout<void>(record.client->cancelForward(record.address, std::get<1>(key)), clock_,
                                   limits_.cancelForward, QStringLiteral("cancel-tcpip-forward"));
    } catch (...) {
    }
}

Task<void> TunnelRunner::stop(PortForward forward) {
    auto self = shared_from_this();
    const Key key = keyOf(forward);
    co_await closeForward(key);
    // If this was the last forward waiting, the loop is woken and ended rather than left to sleep
    // out its pause.
    if (reconnecting_.empty() && reconnectRunning_) cancelReconnect();
    setStatus(key, {});
}

Task<void> TunnelRunner::stopAll() {
    auto self = shared_from_this();
    // Raised before anything is closed, so a `startOne` that fails because of this call reports
    // its forward as stopped.
    ++stopAlls_;
    cancelReconnect();
    // A set, because a listener whose connection dropped is in both `listeners_` and
    // `reconnecting_`.
    std::set<Key> running;
    for (const auto& [key, listener] : listeners_) running.insert(key);
    for (const auto& [key, record] : remoteForwards_) running.insert(key);
    for (const auto& [key, forward] : reconnecting_) running.insert(key);
    std::vector<Task<void>> closing;
    for (const Key& key : running) closing.push_back(closeForward(key));
    for (Task<void>& task : closing) co_await task;
    // Written directly rather than through `setStatus`, so listeners get one `changed()` at the
    // end instead of one per forward.
    for (const Key& key : running) statuses_[key] = {};
    // Emptying `cached_` also tells a login still under way that it is unwanted: `sharedClient`
    // then closes the new connection itself.
    if (auto attempt = std::exchange(cached_, nullptr)) {
        if (attempt->client) attempt->client->close();
    }
    if (!disposed_) Q_EMIT changed();
}

void TunnelRunner::dispose() {
    // Set first, so the shutdown emits no more `changed()`. Must be called while a shared_ptr
    // still owns the runner; the detached task then keeps it alive until the forwards are closed.
    disposed_ = true;
    stopAll().detach();
}

}  // namespace ostrel
