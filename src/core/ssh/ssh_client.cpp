#include "core/ssh/ssh_client.h"

#include <libssh/server.h>  // ssh_send_keepalive
#include <sys/ioctl.h>
#include <unistd.h>

#include <QPointer>
#include <QSocketNotifier>

#include "core/diag/diag.h"
#include "core/keys/ssh_key.h"
#include "core/ssh/ssh_channel.h"
#include "core/ssh/ssh_errors.h"

namespace ostrel {

namespace {

// How often a pending operation looks again even without socket activity.
constexpr auto kFallbackTick = std::chrono::milliseconds(100);
// What libssh reads from the socket per poll, and how many polls one pass may make (1 MiB).
constexpr int kLibsshReadSize = 4096;
constexpr int kMaxPollsPerPass = 256;

QByteArray utf8(const QString& text) {
    return text.toUtf8();
}

}  // namespace

std::shared_ptr<SshClient> SshClient::create(int socket, QString address, int port, QString user,
                                             Clock& clock, SshLimits limits) {
    // Deleted from the event loop: the last owner may let go inside one of our signals.
    return std::shared_ptr<SshClient>(
        new SshClient(socket, std::move(address), port, std::move(user), clock, limits),
        [](SshClient* client) {
            client->close();
            client->deleteLater();
        });
}

SshClient::SshClient(int socket, QString address, int port, QString user, Clock& clock,
                     SshLimits limits)
    : socket_(socket),
      address_(std::move(address)),
      user_(std::move(user)),
      clock_(clock),
      limits_(limits) {
    session_ = ssh_new();
    const int processConfig = 0;  // never read ~/.ssh/config: every option comes from us
    ssh_options_set(session_, SSH_OPTIONS_PROCESS_CONFIG, &processConfig);
    // Host keys are pinned by us. libssh would otherwise read the user's and the system's
    // known_hosts and put the key types it finds there first, so the server could show a
    // different key than the one pinned.
    ssh_options_set(session_, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
    ssh_options_set(session_, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
    ssh_options_set(session_, SSH_OPTIONS_HOST, utf8(address_).constData());
    const unsigned int portNumber = static_cast<unsigned int>(port);
    ssh_options_set(session_, SSH_OPTIONS_PORT, &portNumber);
    ssh_options_set(session_, SSH_OPTIONS_USER, utf8(user_).constData());
    ssh_options_set(session_, SSH_OPTIONS_FD, &socket_);
    ssh_set_blocking(session_, 0);

    readNotifier_ = std::make_unique<QSocketNotifier>(socket_, QSocketNotifier::Read);
    writeNotifier_ = std::make_unique<QSocketNotifier>(socket_, QSocketNotifier::Write);
    writeNotifier_->setEnabled(false);
    connect(readNotifier_.get(), &QSocketNotifier::activated, this, [this] {
        heardSinceTick_ = true;
        drive();
    });
    connect(writeNotifier_.get(), &QSocketNotifier::activated, this, &SshClient::drive);
}

SshClient::~SshClient() {
    shutdown(nullptr);
    if (event_) ssh_event_free(event_);
    ssh_free(session_);
}

QString SshClient::libsshError() const {
    return QString::fromUtf8(ssh_get_error(session_));
}

QString SshClient::closeReason() const {
    return closeError_ ? errorMessage(closeError_) : QString();
}

void SshClient::requireOpen() const {
    if (!closed_) return;
    if (closeError_) std::rethrow_exception(closeError_);
    throw SshStateError(QStringLiteral("connection closed"));
}

// ---- driving -------------------------------------------------------------------------

void SshClient::drive() {
    if (closed_) return;
    if (driving_) {
        driveAgain_ = true;
        return;
    }
    driving_ = true;
    auto self = shared_from_this();
    do {
        driveAgain_ = false;
        if (event_ && !pollSession()) {
            shutdown(std::make_exception_ptr(
                SshSocketError(QStringLiteral("connection lost: ") + libsshError())));
            break;
        }
        if (event_) {
            acceptForwardedChannels();
            // Handlers may close or drop channels while we go through them.
            const std::vector<QPointer<SshChannel>> channels(channels_.begin(), channels_.end());
            for (const auto& channel : channels)
                if (channel && !closed_) channel->dispatch();
            for (const auto& channel : channels)
                if (channel && !closed_ && channel->flush())
                    driveAgain_ = true;  // may read packets
            if (!closed_) pumpGlobalRequests();
        }
        if (!closed_ && event_ && ssh_is_connected(session_) == 0) {
            shutdown(std::make_exception_ptr(
                SshSocketError(QStringLiteral("connection closed by the server"))));
            break;
        }
        if (!closed_) {
            auto waiters = std::move(waiters_);
            waiters_.clear();
            for (auto& waiter : waiters) waiter.resolve();
        }
    } while (driveAgain_ && !closed_);
    driving_ = false;
    if (!closed_) updateNotifiers();
}

// libssh takes at most 4 KiB from the socket per poll. Going back to the event loop for each
// piece costs more than the piece itself, so while the socket holds more, poll again at once
// (up to a bound, so that a fast stream still lets other work have its turn).
bool SshClient::pollSession() {
    const int fd = ssh_get_fd(session_);
    int polls = 0;
    int due = 1;
    while (polls < kMaxPollsPerPass) {
        for (; due > 0 && polls < kMaxPollsPerPass; --due, ++polls)
            if (ssh_event_dopoll(event_, 0) == SSH_ERROR && ssh_is_connected(session_) == 0) return false;
        int unread = 0;
        if (fd < 0 || ::ioctl(fd, FIONREAD, &unread) != 0 || unread <= 0) break;
        due = (unread + kLibsshReadSize - 1) / kLibsshReadSize;
    }
    return true;
}

void SshClient::scheduleDrive() {
    if (closed_ || driveScheduled_) return;
    if (driving_) {
        driveAgain_ = true;
        return;
    }
    driveScheduled_ = true;
    std::weak_ptr<SshClient> weak = weak_from_this();
    detail::postToUiLoop([weak] {
        if (auto self = weak.lock()) {
            self->driveScheduled_ = false;
            self->drive();
        }
    });
}

void SshClient::updateNotifiers() {
    if (closed_) return;
    // Before login nothing reads the socket but the operation being retried: listen only
    // while one waits, or the notifier would fire without end.
    readNotifier_->setEnabled(event_ != nullptr || !waiters_.empty());
    writeNotifier_->setEnabled((ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) != 0);
}

Task<void> SshClient::nextPass() {
    requireOpen();
    Promise<void> promise;
    waiters_.push_back(promise);
    std::weak_ptr<SshClient> weak = weak_from_this();
    fallbackTick_ = clock_.startTimer(kFallbackTick, [weak] {
        if (auto self = weak.lock()) self->drive();
    });
    updateNotifiers();
    return promise.task();
}

Task<int> SshClient::retry(std::function<int()> call, int againCode) {
    auto self = shared_from_this();
    for (;;) {
        requireOpen();
        const int rc = call();
        scheduleDrive();  // the call may have read packets that carry channel events
        if (rc != againCode) co_return rc;
        co_await nextPass();
    }
}

// ---- set-up ----------------------------------------------------------------------------

void SshClient::startHandshakeClock(Clock::Duration limit) {
    std::weak_ptr<SshClient> weak = weak_from_this();
    phaseTimer_ = clock_.startTimer(limit, [weak] {
        if (auto self = weak.lock())
            self->shutdown(
                std::make_exception_ptr(SshHandshakeError(QStringLiteral("Handshake timed out"))));
    });
}

void SshClient::finishHandshake() {
    phaseTimer_.cancel();
}

Task<HostKeyInfo> SshClient::keyExchange() {
    auto self = shared_from_this();
    std::function<int()> exchange = [this] {
        socketWithLibssh_ = true;
        return ssh_connect(session_);
    };
    const int rc = co_await retry(std::move(exchange), SSH_AGAIN);
    if (rc != SSH_OK) throw SshHandshakeError(libsshError());
    ssh_key raw = nullptr;
    if (ssh_get_server_publickey(session_, &raw) != SSH_OK || !raw)
        throw SshHandshakeError(QStringLiteral("the server sent no host key"));
    SshKey key(raw);
    const Bytes blob = publicKeyBlob(key.get());
    co_return HostKeyInfo{keyTypeOfBlob(blob), fingerprintOfBlob(blob)};
}

Task<void> SshClient::authenticate(std::vector<SshIdentity> identities, PasswordSource password) {
    auto self = shared_from_this();
    std::weak_ptr<SshClient> weak = weak_from_this();
    phaseTimer_ = clock_.startTimer(limits_.auth, [weak] {
        if (auto client = weak.lock()) client->shutdown(std::make_exception_ptr(SshAuthAborted()));
    });

    std::function<int()> none = [this] { return ssh_userauth_none(session_, nullptr); };
    bool done = authSucceeded(co_await retry(std::move(none), SSH_AUTH_AGAIN));
    if (!done) done = co_await tryIdentities(std::move(identities));
    if (!done && password &&
        (authMethods() & (SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_INTERACTIVE)))
        done = co_await tryPassword(std::move(password));
    if (!done) throw SshAuthRefused();

    phaseTimer_.cancel();
    event_ = ssh_event_new();
    ssh_event_add_session(event_, session_);
    keepAliveTimer_ = TimerHandle();
    sendKeepAliveQuietly();  // arms the periodic keep-alive
    scheduleDrive();
}

bool SshClient::authSucceeded(int rc) const {
    if (rc == SSH_AUTH_ERROR) throw SshError(libsshError());
    return rc == SSH_AUTH_SUCCESS;
}

int SshClient::authMethods() const {
    return ssh_userauth_list(session_, nullptr);
}

Task<bool> SshClient::tryIdentities(std::vector<SshIdentity> identities) {
    auto self = shared_from_this();
    for (const SshIdentity& identity : identities) {
        if (!(authMethods() & SSH_AUTH_METHOD_PUBLICKEY)) break;
        ssh_key key = identity.get();
        std::function<int()> publicKey = [this, key] {
            return ssh_userauth_publickey(session_, nullptr, key);
        };
        if (authSucceeded(co_await retry(std::move(publicKey), SSH_AUTH_AGAIN))) co_return true;
    }
    co_return false;
}

Task<bool> SshClient::tryPassword(PasswordSource password) {
    auto self = shared_from_this();
    const std::optional<QString> secret = co_await whileOpen(password());
    if (!secret) co_return false;
    const QByteArray bytes = secret->toUtf8();
    if (authMethods() & SSH_AUTH_METHOD_PASSWORD) {
        std::function<int()> login = [this, bytes] {
            return ssh_userauth_password(session_, nullptr, bytes.constData());
        };
        co_return authSucceeded(co_await retry(std::move(login), SSH_AUTH_AGAIN));
    }
    // Many servers take passwords only through keyboard-interactive: answer its hidden
    // prompt with the same password, once.
    co_return authSucceeded(co_await answerHiddenPrompt(bytes));
}

Task<int> SshClient::answerHiddenPrompt(QByteArray password) {
    auto self = shared_from_this();
    bool answered = false;
    const std::function<int()> interactive = [this] {
        return ssh_userauth_kbdint(session_, nullptr, nullptr);
    };
    int rc = co_await retry(interactive, SSH_AUTH_AGAIN);
    while (rc == SSH_AUTH_INFO) {
        const int prompts = ssh_userauth_kbdint_getnprompts(session_);
        bool refused = false;
        for (int i = 0; i < prompts; ++i) {
            char echo = 0;
            ssh_userauth_kbdint_getprompt(session_, static_cast<unsigned>(i), &echo);
            if (!echo && answered) refused = true;
            const char* answer = echo ? "" : password.constData();
            ssh_userauth_kbdint_setanswer(session_, static_cast<unsigned>(i), answer);
            if (!echo) answered = true;
        }
        if (refused) co_return SSH_AUTH_DENIED;
        rc = co_await retry(interactive, SSH_AUTH_AGAIN);
    }
    co_return rc;
}

// The answer of something outside the connection (a password question), unless the
// connection ends first (its time limit, for one).
Task<std::optional<QString>> SshClient::whileOpen(Task<std::optional<QString>> answer) {
    requireOpen();
    Promise<std::optional<QString>> result;
    auto shared = std::make_shared<Task<std::optional<QString>>>(std::move(answer));
    shared->onDone([shared, result] {
        try {
            result.resolve(shared->result());
        } catch (...) {
            result.reject(std::current_exception());
        }
    });
    closeListeners_.push_back([result](const std::exception_ptr& error) { result.reject(error); });
    return result.task();
}

// ---- channels ---------------------------------------------------------------------------

Task<std::shared_ptr<SshChannel>> SshClient::openChannel(
    std::function<int(ssh_channel)> open, std::vector<std::function<int(ssh_channel)>> requests) {
    auto self = shared_from_this();
    requireOpen();
    ssh_channel raw = ssh_channel_new(session_);
    if (!raw) throw SshError(libsshError());
    std::shared_ptr<SshChannel> channel(new SshChannel(this, raw));
    channels_.push_back(channel.get());
    std::function<int()> opening = [open, raw] { return open(raw); };
    int rc = co_await retry(std::move(opening), SSH_AGAIN);
    if (rc != SSH_OK) throw SshError(QStringLiteral("could not open a channel: ") + libsshError());
    for (auto& request : requests) {
        std::function<int()> asking = [request, raw] { return request(raw); };
        rc = co_await retry(std::move(asking), SSH_AGAIN);
        if (rc != SSH_OK)
            throw SshError(QStringLiteral("channel request refused: ") + libsshError());
    }
    co_return channel;
}

Task<std::shared_ptr<SshChannel>> SshClient::openExec(QString command,
                                                      std::optional<PtyRequest> pty) {
    std::vector<std::function<int(ssh_channel)>> requests;
    if (pty) {
        const QByteArray term = pty->term.toUtf8();
        const int cols = pty->cols, rows = pty->rows;
        requests.push_back([term, cols, rows](ssh_channel ch) {
            return ssh_channel_request_pty_size(ch, term.constData(), cols, rows);
        });
    }
    const QByteArray bytes = command.toUtf8();
    requests.push_back(
        [bytes](ssh_channel ch) { return ssh_channel_request_exec(ch, bytes.constData()); });
    return openChannel([](ssh_channel ch) { return ssh_channel_open_session(ch); },
                       std::move(requests));
}

Task<std::shared_ptr<SshChannel>> SshClient::openShell(PtyRequest pty) {
    const QByteArray term = pty.term.toUtf8();
    const int cols = pty.cols, rows = pty.rows;
    return openChannel([](ssh_channel ch) { return ssh_channel_open_session(ch); },
                       {[term, cols, rows](ssh_channel ch) {
                            return ssh_channel_request_pty_size(ch, term.constData(), cols, rows);
                        },
                        [](ssh_channel ch) { return ssh_channel_request_shell(ch); }});
}

Task<std::shared_ptr<SshChannel>> SshClient::openDirectTcpip(QString host, int port,
                                                             QString originHost, int originPort) {
    const QByteArray target = host.toUtf8(), origin = originHost.toUtf8();
    return openChannel(
        [target, port, origin, originPort](ssh_channel ch) {
            return ssh_channel_open_forward(ch, target.constData(), port, origin.constData(),
                                            originPort);
        },
        {});
}

Task<std::shared_ptr<SshChannel>> SshClient::openSubsystem(QString name) {
    const QByteArray bytes = name.toUtf8();
    return openChannel(
        [](ssh_channel ch) { return ssh_channel_open_session(ch); },
        {[bytes](ssh_channel ch) { return ssh_channel_request_subsystem(ch, bytes.constData()); }});
}

void SshClient::forget(SshChannel* channel) {
    std::erase(channels_, channel);
}

// ---- global requests ----------------------------------------------------------------------
// libssh keeps one slot for the global request awaiting its reply, shared by keep-alives and
// remote forwards; calling any of them while another is pending returns that one's result.
// So every global request goes through this queue, one at a time.

Task<int> SshClient::globalRequest(std::function<int()> call) {
    requireOpen();
    Promise<int> done;
    globalRequests_.push_back({std::move(call), done});
    if (globalRequests_.size() == 1) pumpGlobalRequests();
    return done.task();
}

void SshClient::pumpGlobalRequests() {
    while (!globalRequests_.empty() && !closed_) {
        const int rc = globalRequests_.front().call();
        if (rc == SSH_AGAIN) {
            updateNotifiers();
            return;
        }
        auto done = std::move(globalRequests_.front().done);
        globalRequests_.pop_front();
        ++globalAnswers_;
        if (done) done->resolve(rc);
    }
}

std::function<int()> SshClient::keepAliveRequest() {
    auto sent = std::make_shared<bool>(false);
    return [this, sent] {
        if (!*sent) {
            *sent = true;
            ssh_send_keepalive(session_);  // always says OK, answered or not
        }
        // The keep-alive now holds libssh's global-request slot, and asking to cancel a
        // forward while the slot is taken only looks at it: this tells when the answer came.
        return ssh_channel_cancel_forward(session_, "", 0);
    };
}

Task<void> SshClient::keepAlive() {
    auto self = shared_from_this();
    const int rc = co_await globalRequest(keepAliveRequest());
    // OpenSSH answers "request failure" to keep-alives: any answer on a live connection counts.
    if (rc != SSH_OK && ssh_is_connected(session_) == 0) throw SshSocketError(libsshError());
}

void SshClient::sendKeepAliveQuietly() {
    if (closed_) return;
    // Take in what has arrived first: after a busy event loop the answer may be waiting
    // in the socket unread.
    int unread = 0;
    if (ssh_get_fd(session_) == socket_ && ::ioctl(socket_, FIONREAD, &unread) == 0 && unread > 0)
        heardSinceTick_ = true;
    if (event_) drive();
    if (closed_) return;
    const bool idle = globalRequests_.empty();
    // A request sent at least one interval ago is still unanswered and not a byte came in
    // since: the server or the path to it is gone, even if TCP has not noticed. Without this
    // a paused server holds a session in "connecting" for as long as TCP keeps the socket.
    if (event_ && !idle && globalAnswers_ == globalAnswersAtTick_ && !heardSinceTick_) {
        shutdown(std::make_exception_ptr(SshSocketError(QStringLiteral("no answer to keep-alive"))));
        return;
    }
    globalAnswersAtTick_ = globalAnswers_;
    heardSinceTick_ = false;
    if (event_ && idle) {
        globalRequests_.push_back({keepAliveRequest(), std::nullopt});
        pumpGlobalRequests();
    }
    std::weak_ptr<SshClient> weak = weak_from_this();
    keepAliveTimer_ = clock_.startTimer(limits_.keepAliveInterval, [weak] {
        if (auto self = weak.lock()) self->sendKeepAliveQuietly();
    });
}

Task<int> SshClient::listenForward(QString address, int port) {
    auto self = shared_from_this();
    auto bound = std::make_shared<int>(0);
    const QByteArray bytes = address.toUtf8();
    std::function<int()> listen = [this, bytes, port, bound] {
        return ssh_channel_listen_forward(session_, bytes.constData(), port, bound.get());
    };
    const int rc = co_await globalRequest(std::move(listen));
    if (rc != SSH_OK) throw SshError(QStringLiteral("remote forward refused: ") + libsshError());
    ++remoteForwards_;
    co_return port != 0 ? port : *bound;
}

Task<void> SshClient::cancelForward(QString address, int port) {
    auto self = shared_from_this();
    const QByteArray bytes = address.toUtf8();
    std::function<int()> cancel = [this, bytes, port] {
        return ssh_channel_cancel_forward(session_, bytes.constData(), port);
    };
    const int rc = co_await globalRequest(std::move(cancel));
    if (rc != SSH_OK)
        throw SshError(QStringLiteral("could not cancel the remote forward: ") + libsshError());
    remoteForwards_ = std::max(0, remoteForwards_ - 1);
}

void SshClient::setForwardHandler(ForwardHandler handler) {
    forwardHandler_ = std::move(handler);
}

void SshClient::acceptForwardedChannels() {
    if (remoteForwards_ == 0) return;
    for (;;) {
        int port = 0, originatorPort = 0;
        char* originator = nullptr;
        ssh_channel raw =
            ssh_channel_open_forward_port(session_, 0, &port, &originator, &originatorPort);
        if (!raw) return;
        const QString from = originator ? QString::fromUtf8(originator) : QString();
        ssh_string_free_char(originator);
        std::shared_ptr<SshChannel> channel(new SshChannel(this, raw));
        channels_.push_back(channel.get());
        if (forwardHandler_) forwardHandler_(std::move(channel), port, from, originatorPort);
    }
}

// ---- the end ---------------------------------------------------------------------------------

void SshClient::close() {
    shutdown(nullptr);
}

void SshClient::adoptJump(std::shared_ptr<SshClient> jump, std::shared_ptr<QObject> carrier) {
    jump_ = std::move(jump);
    carrier_ = std::move(carrier);
    if (closed_) shutdown(closeError_);
}

void SshClient::setDiagHost(const QString& host) {
    diagHost_ = host;
    if (jump_) jump_->setDiagHost(host);
}

void SshClient::shutdown(std::exception_ptr error) {
    if (closed_) {
        // A connection that ended before it took over its jump host still lets it go.
    } else {
        closed_ = true;
        closeError_ = error;
        readNotifier_->setEnabled(false);
        writeNotifier_->setEnabled(false);
        phaseTimer_.cancel();
        keepAliveTimer_.cancel();
        fallbackTick_.cancel();

        const std::exception_ptr reason =
            error ? error
                  : std::make_exception_ptr(SshStateError(QStringLiteral("connection closed")));
        const QString text = errorMessage(reason);
        // A channel never outlives its connection: each ends with the reason, and its
        // handlers may drop it (or others) while we go through them.
        const std::vector<QPointer<SshChannel>> channels(channels_.begin(), channels_.end());
        channels_.clear();
        for (const auto& channel : channels) {
            if (!channel) continue;
            channel->client_ = nullptr;
            channel->endWithError(text);
        }
        auto waiters = std::move(waiters_);
        waiters_.clear();
        for (auto& waiter : waiters) waiter.reject(reason);
        auto listeners = std::move(closeListeners_);
        closeListeners_.clear();
        for (auto& listener : listeners) listener(reason);
        auto requests = std::move(globalRequests_);
        globalRequests_.clear();
        for (auto& request : requests)
            if (request.done) request.done->reject(reason);

        // libssh closes the socket itself when the peer hangs up during the exchange or a write
        // fails, and ssh_free() closes it (again) unless ssh_disconnect() has let go of it. By
        // then the number may belong to another file: close it only while it is still open,
        // and always disconnect, which leaves a socket we handed over open.
        const bool socketOpen = socket_ >= 0 && (!socketWithLibssh_ || ssh_get_fd(session_) == socket_);
        ssh_disconnect(session_);
        if (socketOpen) ::close(socket_);
        socket_ = -1;
        if (error && event_)
            Diag::write(QStringLiteral("ssh connection to %1 ended: %2").arg(address_, text),
                        diagHost_);
        Q_EMIT closed(error ? text : QString());
    }
    carrier_.reset();
    if (auto jump = std::move(jump_)) jump->close();
}

// ---- helpers ---------------------------------------------------------------------------------

Task<ExecResult> runCommand(std::shared_ptr<SshClient> client, QString command, QByteArray input) {
    std::shared_ptr<SshChannel> channel = co_await client->openExec(command);
    auto result = std::make_shared<ExecResult>();
    Promise<void> finished;
    QObject::connect(channel.get(), &SshChannel::stdoutData, channel.get(),
                     [result](const QByteArray& data) { result->out += data; });
    QObject::connect(channel.get(), &SshChannel::stderrData, channel.get(),
                     [result](const QByteArray& data) { result->err += data; });
    QObject::connect(channel.get(), &SshChannel::closed, channel.get(),
                     [finished, result](const QString& error) {
                         if (error.isEmpty())
                             finished.resolve();
                         else
                             finished.reject(SshError(error));
                     });
    QObject::connect(channel.get(), &SshChannel::exitStatusReceived, channel.get(),
                     [result](int status) { result->exitStatus = status; });
    channel->start();
    if (!input.isEmpty()) channel->write(input);
    channel->sendEof();
    co_await finished.task();
    co_return *result;
}

}  // namespace ostrel
