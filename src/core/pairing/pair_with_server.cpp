/*
 * Runs one pairing from start to end: it logs in with the key made from the code's seed, sends the
 * request over a single channel, collects the answer and builds the host from it. The connection
 * is closed as soon as the exchange ends, whether it worked or not, and only then is the answer
 * read. Wording the request, judging the answer and filling in the host are left to the pairing
 * exchange functions, so what remains here is connecting, time limits and clean-up.
 */
#include "core/pairing/pair_with_server.h"

#include "core/async/timeout.h"
#include "core/diag/diag.h"
#include "core/pairing/pairing_exchange.h"
#include "core/ssh/connect_ssh.h"
#include "core/ssh/ssh_channel.h"
#include "core/ssh/ssh_errors.h"
#include "core/util/json.h"

namespace ostrel {

namespace {

// Takes the raw key out of its owner and ties it to ssh_key_free, so the identity is now what
// frees it; the SshKey passed in no longer does.
SshIdentity sharedIdentity(SshKey key) {
    return SshIdentity(key.release(), [](ssh_key k) { ssh_key_free(k); });
}

// Writes the request to a command-less exec channel (the server's key entry decides what
// runs), closes its input and collects what it prints until the channel closes.
Task<QByteArray> exchange(std::shared_ptr<SshClient> client, QByteArray request) {
    std::shared_ptr<SshChannel> channel = co_await client->openExec(QString());
    auto output = std::make_shared<QByteArray>();
    Promise<QByteArray> finished;
    // Both handlers are connected before start, so no early output or close is missed. With the
    // channel as context they end when it does, and the buffer and promise they share are held by
    // copy.
    QObject::connect(channel.get(), &SshChannel::stdoutData, channel.get(),
                     [output, finished](const QByteArray& data) {
                         // After a rejection for size, output may still arrive; it is ignored, and
                         // so is the close that follows.
                         if (finished.isSettled()) return;
                         // Not an answer of ours; the caller closes the connection.
                         if (output->size() + data.size() > kMaxPairingOutput) {
                             finished.reject(PairingFailed(PairingProblem::badResponse));
                             return;
                         }
                         output->append(data);
                     });
    QObject::connect(channel.get(), &SshChannel::closed, channel.get(),
                     [output, finished](const QString& error) {
                         if (finished.isSettled()) return;
                         if (error.isEmpty())
                             finished.resolve(*output);
                         else
                             finished.reject(SshError(error));
                     });
    // The end of input tells the server's command that the request is complete; nothing can be
    // written after it.
    channel->start();
    channel->write(request);
    channel->sendEof();
    // The channel lives until its close has been delivered.
    QByteArray result = co_await finished.task();
    co_return result;
}

}  // namespace

Task<Host> pairWithServer(PairingUrl code, Ed25519Key deviceKey, QString deviceName, Clock& clock,
                          PairingLimits limits) {
    ConnectOptions options;
    for (const std::string& address : code.addresses) options.addresses << fromStd(address);
    options.port = code.port;
    options.user = fromStd(code.user);
    Ed25519Key::Seed seed{};
    // The code's seed must hold at least as many bytes as Ed25519Key::Seed, since the copy takes
    // that many without checking.
    std::copy_n(code.pairingSeed.begin(), seed.size(), seed.begin());
    const Ed25519Key oneTimeKey = Ed25519Key::fromSeed(seed);
    // The local copy is wiped only after the key has been derived from it.
    secureWipe(seed.data(), seed.size());
    options.identities = std::vector{sharedIdentity(oneTimeKey.identity(QStringLiteral("ostrel-ssh-pairing")))};
    // Pins the host key, so a server with another one fails the connection before the request is
    // sent.
    options.fingerprint = fromStd(code.fingerprint);
    options.clock = &clock;
    options.limits = limits.ssh;

    Diag::write(QStringLiteral("pairing: connecting to %1 address(es)").arg(options.addresses.size()));
    Connected connected = co_await connectSsh(std::move(options));
    std::shared_ptr<SshClient> client = connected.client;
    std::exception_ptr failure;
    QByteArray output;
    try {
        const std::string request = pairingRequest(deviceKey, deviceName);
        // The limit covers opening the channel as well as waiting for its close, so a server that
        // answers but never closes the channel ends in a timeout.
        output = co_await withTimeout(exchange(client, QByteArray::fromStdString(request)), clock,
                                      limits.exchange, QStringLiteral("Pairing"));
    } catch (...) {
        // The error is held back so that success and failure both pass through the one close
        // below, and is then thrown on unchanged.
        failure = std::current_exception();
    }
    client->close();
    if (failure) std::rethrow_exception(failure);

    // An answer that is refused or malformed throws from here, with the connection already closed.
    std::optional<QString> user = readPairingResponse(output);
    Diag::write(QStringLiteral("pairing: server accepted the device key (%1 bytes of answer)").arg(output.size()));
    // The address that actually answered is passed on, as it becomes the host's preferred one.
    co_return pairedHost(code, connected.address, user);
}

}  // namespace ostrel
