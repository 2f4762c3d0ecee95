/*
 * Turns connection options into a logged-in client. connectSsh picks one of three routes: through
 * a jump host, a race between addresses, or one address after another. The routes share
 * connectOne, which takes a single address through TCP, key exchange, the host key check and
 * login, in that order, so no login starts before the key is accepted. They differ in how they
 * start attempts and in which error they report when no address works. Attempts in a race meet in
 * a shared Race, whose promise is settled by the first success or by a decisive error.
 */
#include "core/ssh/connect_ssh.h"

#include <sys/socket.h>
#include <unistd.h>

#include "core/async/timeout.h"
#include "core/diag/diag.h"
#include "core/ssh/socket_pump.h"
#include "core/ssh/ssh_channel.h"
#include "core/ssh/ssh_errors.h"
#include "core/ssh/tcp_connect.h"

namespace ostrel {

namespace {

// A host key mismatch or a refused login ends the race between addresses at once.
bool endsRace(const std::exception_ptr& error) {
    return errorIs<HostKeyMismatch>(error) || errorIs<SshAuthRefused>(error);
}

// A callback wins over a fixed password; with neither, the source is empty. The fixed password is
// copied into the lambda, so the source does not depend on the options staying alive.
PasswordSource passwordSource(const ConnectOptions& options) {
    if (options.onPassword) return options.onPassword;
    if (!options.password) return {};
    const QString password = *options.password;
    return [password] { return readyTask(std::optional<QString>(password)); };
}

// One address: TCP (unless `socket` is already connected), key exchange, host key, login.
Task<Connected> connectOne(ConnectOptions options, QString address, int socket) {
    Clock& clock = *options.clock;
    // A negative `socket` means there is no transport yet. connectVia passes one end of a socket
    // pair instead, and then `address` only names the host.
    if (socket < 0) socket = co_await connectTcp(address, options.port, clock, options.limits.tcp);
    auto client = SshClient::create(socket, address, options.port, options.user, clock, options.limits);
    // Without a pinned key the user may have to answer the trust question while this clock runs,
    // hence the separate, longer limit (90 s against 8 s by default).
    client->startHandshakeClock(options.fingerprint ? options.limits.handshakePinned
                                                    : options.limits.handshakeUnpinned);
    QString seen;
    std::exception_ptr failure;
    try {
        const HostKeyInfo key = co_await client->keyExchange();
        seen = key.fingerprint;
        if (options.fingerprint) {
            if (*options.fingerprint != key.fingerprint) throw HostKeyMismatch(*options.fingerprint, key.fingerprint);
        } else {
            // Stays empty when there is no callback. Empty, an empty answer and false all compare
            // unequal to true below, so only an explicit yes accepts the key.
            std::optional<bool> answer;
            if (options.onTrust)
                answer = co_await options.onTrust(key.type, key.fingerprint, options.label.value_or(QString()),
                                                  address + u':' + QString::number(options.port));
            if (answer != true) throw TrustDeclined();
        }
        // The handshake ends here, before the login, which has a time limit of its own.
        client->finishHandshake();
        co_await client->authenticate(options.identities.value_or(std::vector<SshIdentity>{}),
                                      passwordSource(options));
    } catch (...) {
        failure = std::current_exception();
    }
    // The client exists from before the key exchange, so a failure in any later step must close it
    // before the error goes on to the caller.
    if (failure) {
        client->close();
        std::rethrow_exception(failure);
    }
    co_return Connected{client, address, seen};
}

Task<Connected> connectInTurn(ConnectOptions options) {
    // Holds the latest error, except that an SshAuthAborted stays once it is stored. If address 1
    // ends with that and address 2 refuses TCP, the caller sees the error of address 1. connectSsh
    // rules out an empty list, so it is set when the loop runs out.
    std::exception_ptr remembered;
    for (const QString& address : options.addresses) {
        std::exception_ptr error;
        try {
            co_return co_await connectOne(options, address, -1);
        } catch (...) {
            error = std::current_exception();
        }
        if (endsConnectAttempt(error)) std::rethrow_exception(error);
        // A login that timed out says more than whatever the next address does.
        if (!remembered || !errorIs<SshAuthAborted>(remembered)) remembered = error;
    }
    std::rethrow_exception(remembered);
}

// Shared by the attempts of one race. `running` counts those not finished yet, including the ones
// still waiting for their turn to start.
struct Race {
    Promise<Connected> result;
    std::exception_ptr remembered;
    int running = 0;
};

Task<void> raceAttempt(std::shared_ptr<Race> race, ConnectOptions options, QString address, int index) {
    co_await sleepFor(*options.clock, options.limits.raceStagger * index);
    // An attempt whose turn comes after the race is decided opens no connection, but still counts
    // itself out below.
    if (!race->result.isSettled()) {
        std::exception_ptr error;
        try {
            Connected connected = co_await connectOne(options, address, -1);
            if (race->result.isSettled())
                connected.client->close();  // a later winner is not wanted
            else
                race->result.resolve(std::move(connected));
        } catch (...) {
            error = std::current_exception();
        }
        if (error) {
            // Keeps the first authentication error, otherwise the latest error: a timeout, then an
            // authentication error, then a refused TCP connection leaves the authentication error.
            if (!race->remembered || !isAuthError(race->remembered)) race->remembered = error;
            if (endsRace(error)) race->result.reject(error);
        }
    }
    // The last attempt to finish reports the failure. Rejecting sooner would give up while another
    // address could still answer.
    if (--race->running == 0 && !race->result.isSettled()) {
        race->result.reject(race->remembered ? race->remembered
                                             : std::make_exception_ptr(SshStateError(QStringLiteral("connect failed"))));
    }
}

// With a pinned key the addresses are raced: each starts 400 ms after the one before it.
Task<Connected> connectRace(ConnectOptions options) {
    // This is a plain function, not a coroutine: it returns at once, and the detached attempts
    // keep the Race alive through their shared pointers. Each also gets its own copy of the
    // options.
    auto race = std::make_shared<Race>();
    race->running = static_cast<int>(options.addresses.size());
    Task<Connected> result = race->result.task();
    for (int i = 0; i < options.addresses.size(); ++i) raceAttempt(race, options, options.addresses[i], i).detach();
    return result;
}

// The jump host goes through connectSsh itself, so it may have a jump host of its own. One jump
// connection serves all the addresses tried here.
Task<Connected> connectVia(ConnectOptions options) {
    Connected jump = co_await connectSsh(*options.via);
    Clock& clock = *options.clock;
    std::exception_ptr last;
    for (const QString& address : options.addresses) {
        std::exception_ptr error;
        try {
            std::function<void(std::shared_ptr<SshChannel>&)> closeLate = [](std::shared_ptr<SshChannel>& late) {
                late->close();
            };
            std::shared_ptr<SshChannel> channel = co_await withTimeout<std::shared_ptr<SshChannel>>(
                jump.client->openDirectTcpip(address, options.port), clock, options.limits.channelOpen,
                QStringLiteral("opening a connection to %1 through %2").arg(address, jump.address),
                std::move(closeLate));
            // The pump gets ends[0] and the inner SSH session ends[1]. Both are non-blocking
            // because the pump reads and writes from event handlers.
            int ends[2];
            if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0)
                throw SshSocketError(QStringLiteral("could not make a socket pair"));
            // Until adoptJump takes it, this local pointer is the pump's owner: if connectOne
            // throws, the pump goes with it and closes ends[0] and the channel, while the jump
            // connection stays up for the next address.
            auto pump = std::make_shared<SocketPump>(ends[0], channel);
            Connected connected = co_await connectOne(options, address, ends[1]);
            // The jump connection goes when this one ends.
            connected.client->adoptJump(jump.client, pump);
            co_return connected;
        } catch (...) {
            error = std::current_exception();
        }
        if (endsConnectAttempt(error)) {
            jump.client->close();
            std::rethrow_exception(error);
        }
        last = error;
    }
    jump.client->close();
    std::rethrow_exception(last);
}

}  // namespace

// A jump host takes precedence, so its addresses are tried in turn even with a pinned key. Without
// a pin there is no race either: several trust questions could be open at once.
Task<Connected> connectSsh(ConnectOptions options) {
    if (options.addresses.isEmpty()) throw SshStateError(QStringLiteral("No server addresses"));
    if (options.via) co_return co_await connectVia(std::move(options));
    if (options.fingerprint && options.addresses.size() > 1) co_return co_await connectRace(std::move(options));
    co_return co_await connectInTurn(std::move(options));
}

}  // namespace ostrel
