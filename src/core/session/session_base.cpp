/*
 * Keeps a terminal session connected: a loop connects, hands the client to the subclass's runOnce,
 * pauses and starts again until the run reports an end, close() is called or a failure rules out
 * another attempt. client_ and wake_ are how close() and nudge() reach into the loop, one for the
 * current connection and one for the current pause. Sessions must be owned by a shared_ptr, since
 * the loop, the probes and the timers take shared or weak pointers to them.
 */
#include "core/session/session_base.h"

#include <typeinfo>

#include "core/async/timeout.h"
#include "core/diag/diag.h"
#include "core/errors/type_name.h"
#include "core/session/diag_shipping.h"
#include "core/ssh/ssh_channel.h"
#include "core/ssh/ssh_client.h"
#include "core/ssh/ssh_errors.h"

namespace ostrel {

namespace {

using namespace std::chrono_literals;

constexpr auto kShipEvery = 3s;
constexpr auto kInputLogEvery = 1s;
constexpr auto kProbeWait = 4s;

// Rethrows the error to learn its dynamic type. A leading "ostrel::", 8 characters long, is cut
// off to shorten the log line.
QString errorTypeName(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        const QString text = typeName(typeid(e));
        return text.startsWith(QStringLiteral("ostrel::")) ? text.mid(8) : text;
    } catch (...) {
        return QStringLiteral("unknown");
    }
}

// Pause before the next attempt: 0.5 s doubling to at most 10 s.
Clock::Duration pauseFor(int attempt) {
    // Attempts 0 to 4 give 500, 1000, 2000, 4000 and 8000 ms; attempt 5 gives 16000, cut to 10000.
    // The inner limit keeps the shift from overflowing as attempts go on growing.
    return std::chrono::milliseconds(std::min(500 * (1 << std::min(attempt, 5)), 10000));
}

}  // namespace

QByteArray statusLine(StatusColor color, const QString& text) {
    const char* sequence = color == StatusColor::yellow  ? "\x1b[33m"
                           : color == StatusColor::green ? "\x1b[32m"
                                                         : "\x1b[31m";
    return QByteArray("\r\n") + sequence + '[' + text.toUtf8() + ']' + "\x1b[0m" + "\r\n";
}

SessionBase::SessionBase(ConnectAction connect, SessionNotices notices, Clock& clock)
    : clock_(clock), notices_(std::move(notices)), connect_(std::move(connect)) {}

SessionBase::~SessionBase() = default;

void SessionBase::start() {
    // A second loop would work on the same client_, wake_ and state_.
    if (started_) return;
    started_ = true;
    loop().detach();
}

Task<void> SessionBase::loop() {
    // Holds the session until the loop ends, so a started session lives on after its owner lets
    // go, until it ends or is closed.
    auto self = shared_from_this();
    int attempt = 0;
    bool everConnected = false;
    while (!closed_) {
        setState(everConnected ? LinkState::reconnecting : LinkState::connecting);
        logLine(QStringLiteral("connect attempt=%1").arg(attempt));
        std::exception_ptr failure;
        bool failedInRun = false;
        bool ended = false;
        try {
            std::shared_ptr<SshClient> client = co_await connect_();
            // close() may have run during the connect, when client_ was still empty, so the new
            // client has to be closed here.
            if (closed_) {
                client->close();
                break;
            }
            client_ = client;
            logLine(QStringLiteral("connected"));
            shipSoon(client);
            // Tells a failure inside runOnce from one in connect_(): the former means a connection
            // was made, so the state becomes reconnecting instead of connecting.
            failedInRun = true;
            connectedThisRun_ = false;
            ended = co_await runOnce(client);
            failedInRun = false;
            shipTimer_.cancel();
            logLine(QStringLiteral("link closed, ended=%1").arg(ended ? "true" : "false"));
            client->close();
            everConnected = true;
            // Only a run that gave a usable terminal starts the pauses afresh: a server that
            // takes the login but refuses the channel would otherwise get one every 0.5 s.
            if (connectedThisRun_) attempt = 0;
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // An exception skipped the cancel and close that follow a normal run, so both are done
            // here.
            shipTimer_.cancel();
            if (client_) client_->close();
            // A wrong host key, declined trust and a refused login end the session at once; other
            // errors lead to the pause and another attempt.
            if (errorIs<HostKeyMismatch>(failure)) {
                logLine(QStringLiteral("host key mismatch: ") + errorMessage(failure));
                break;
            }
            if (errorIs<TrustDeclined>(failure)) {
                logLine(QStringLiteral("trust declined"));
                break;
            }
            if (errorIs<SshAuthRefused>(failure)) {
                logLine(QStringLiteral("auth rejected: ") + errorMessage(failure));
                break;
            }
            logLine(QStringLiteral("connect/run error %1: %2 %3")
                            .arg(errorTypeName(failure), errorMessage(failure),
                                 errorStack(failure).lines(3).join(QStringLiteral(" | "))));
            if (failedInRun) {
                everConnected = true;
                if (connectedThisRun_) attempt = 0;
            }
        }
        // Dropped before the pause, so a nudge() during it only wakes the loop and does not probe
        // a finished connection.
        client_.reset();
        if (ended || closed_) break;
        setState(everConnected ? LinkState::reconnecting : LinkState::connecting);
        co_await pause(pauseFor(attempt));
        // Raised after the pause, so the first retry waits 0.5 s and the second 1 s.
        ++attempt;
    }
    setState(LinkState::ended);
    done_.resolve();
}

Task<void> SessionBase::pause(Clock::Duration duration) {
    Promise<void> woken;
    // The timer and nudge() resolve the same promise, so whichever comes first ends the pause.
    wake_ = woken;
    TimerHandle timer = clock_.startTimer(duration, [woken] { woken.resolve(); });
    co_await woken.task();
    wake_.reset();
}

Task<void> SessionBase::close() {
    auto self = shared_from_this();
    // Set before the client is closed and the loop woken, so that the loop sees it and stops
    // instead of connecting again.
    closed_ = true;
    if (client_) client_->close();
    nudge();
    // Without a loop nobody else would resolve done_, and the wait below would not return.
    if (!started_) {
        setState(LinkState::ended);
        done_.resolve();
    }
    co_await done_.task();
}

void SessionBase::nudge() {
    logLine(QStringLiteral("nudge in state ") + enumName(state_));
    if (!closed_ && state_ == LinkState::connected)
        probe();
    else if (!closed_ && client_)
        probeWithKeepAlive();  // logged in but not through yet: it may be stuck
    if (wake_) wake_->resolve();
}

namespace {

Task<void> keepAliveProbe(std::weak_ptr<SessionBase> session, std::shared_ptr<SshClient> client, Clock& clock,
                          QString host) {
    std::exception_ptr failure;
    try {
        co_await withTimeout(client->keepAlive(), clock, kProbeWait, QStringLiteral("keep-alive"));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        Diag::write(QStringLiteral("probe: keepalive answered"), host);
        co_return;
    }
    Diag::write(QStringLiteral("probe: no keepalive answer (%1), reconnecting").arg(errorMessage(failure)), host);
    // Closing the client makes the current run end, and the loop then reconnects. If the session
    // is already gone, the client is left alone.
    if (session.lock()) client->close();
}

}  // namespace

void SessionBase::probeWithKeepAlive() {
    if (client_) keepAliveProbe(weak_from_this(), client_, clock_, diagHost_).detach();
}

Task<std::shared_ptr<SshChannel>> SessionBase::openWithinLimit(std::shared_ptr<SshClient> client,
                                                               Task<std::shared_ptr<SshChannel>> opening) {
    // A channel that opens after the limit has no one waiting for it, so it is closed on arrival.
    std::function<void(std::shared_ptr<SshChannel>&)> closeLate = [](std::shared_ptr<SshChannel>& late) {
        late->close();
    };
    return withTimeout<std::shared_ptr<SshChannel>>(std::move(opening), clock_, client->limits().channelOpen,
                                                    QStringLiteral("opening the terminal's channel"),
                                                    std::move(closeLate));
}

void SessionBase::resize(int cols, int rows) {
    cols_ = cols;
    rows_ = rows;
}

void SessionBase::setState(LinkState state) {
    if (state == state_) return;
    logLine(QStringLiteral("state %1 -> %2").arg(enumName(state_), enumName(state)));
    state_ = state;
    // Stays set after the link is lost, until the next run begins, because the loop reads it once
    // the run is over.
    if (state == LinkState::connected) connectedThisRun_ = true;
    Q_EMIT stateChanged(state);
}

void SessionBase::emitOutput(const QByteArray& bytes, bool replay) {
    // Nothing reaches the terminal after the session has ended, status lines included.
    if (bytes.isEmpty() || state_ == LinkState::ended) return;
    Q_EMIT output(bytes, replay);
}

void SessionBase::emitStatus(StatusColor color, const QString& text) {
    emitOutput(statusLine(color, text));
}

void SessionBase::logLine(const QString& text) const {
    Diag::write(text, diagHost_);
}

// The diagnostics log goes to an agent server every 3 seconds while a session is connected.
void SessionBase::shipSoon(std::weak_ptr<SshClient> client) {
    if (!shipsDiagnostics()) return;
    std::weak_ptr<SessionBase> weak = weak_from_this();
    // Weak pointers let a pending timer keep neither the session nor the client alive. Each tick
    // sets the next one without waiting for its shipment, and the chain stops once the client is
    // no longer open.
    shipTimer_ = clock_.startTimer(kShipEvery, [weak, client] {
        auto self = weak.lock();
        auto connection = client.lock();
        if (!self || !connection || !connection->isOpen()) return;
        shipDiagnostics(connection, self->clock_, self->diagHost_).detach();
        self->shipSoon(client);
    });
}

void SessionBase::noteInput(qsizetype bytes, bool dropped) {
    if (dropped) {
        droppedBytes_ += bytes;
        ++droppedWrites_;
    } else {
        inputBytes_ += bytes;
        ++inputWrites_;
    }
    // The first write starts the timer and later ones only add to the sums: three writes of 5
    // bytes within a second become one line, "tx input 15B in 3 writes".
    if (inputLogPending_) return;
    inputLogPending_ = true;
    std::weak_ptr<SessionBase> weak = weak_from_this();
    inputLogTimer_ = clock_.startTimer(kInputLogEvery, [weak] {
        if (auto self = weak.lock()) self->flushInputLog();
    });
}

void SessionBase::flushInputLog() {
    inputLogPending_ = false;
    if (inputWrites_ > 0)
        logLine(QStringLiteral("tx input %1B in %2 writes").arg(inputBytes_).arg(inputWrites_));
    // The state logged is the one at this moment, which may differ from the state when the bytes
    // were dropped.
    if (droppedWrites_ > 0)
        logLine(QStringLiteral("write %1B in %2 writes dropped: no session (state %3)")
                        .arg(droppedBytes_)
                        .arg(droppedWrites_)
                        .arg(enumName(state_)));
    inputBytes_ = droppedBytes_ = 0;
    inputWrites_ = droppedWrites_ = 0;
}

}  // namespace ostrel
