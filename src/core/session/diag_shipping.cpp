/*
 * Sends one batch of diagnostics lines to the agent's applog command over a client that is already
 * logged in, then tells Diag whether the server stored them. A batch taken with beginShipment is
 * given back with endShipment on success and failure alike; errors from opening, writing or
 * waiting are caught and count as a failed shipment.
 */
#include "core/session/diag_shipping.h"

#include "core/async/timeout.h"
#include "core/diag/diag.h"
#include "core/ssh/ssh_channel.h"
#include "core/ssh/ssh_client.h"

namespace ostrel {

namespace {

using namespace std::chrono_literals;

// Limits the opening and the wait for the exit separately, so one shipment can take about 20 s.
constexpr auto kLimit = 10s;

// The channel's end: its exit status, or nothing when it ended without one.
Task<std::optional<int>> finished(std::shared_ptr<SshChannel> channel) {
    Promise<std::optional<int>> done;
    QObject::connect(channel.get(), &SshChannel::closed, channel.get(),
                     [done, raw = channel.get()](const QString& error) {
                         if (error.isEmpty())
                             done.resolve(raw->exitStatus());
                         else
                             done.reject(std::runtime_error(error.toStdString()));
                     });
    // Started only after the handler is connected, so that an early close still settles the
    // promise.
    channel->start();
    co_return co_await done.task();
}

}  // namespace

QString applogCommand() {
    return QStringLiteral("env PATH=\"$HOME/.local/bin:$PATH\" ostrel-ssh applog");
}

Task<void> shipDiagnostics(std::shared_ptr<SshClient> client, Clock& clock, QString host,
                           Diag& diag) {
    const std::optional<Diag::Shipment> shipment = diag.beginShipment(host);
    if (!shipment) co_return;
    bool success = false;
    try {
        std::shared_ptr<SshChannel> channel = co_await withTimeout(
            client->openExec(applogCommand()), clock, kLimit, QStringLiteral("opening applog"));
        channel->write(shipment->text.toUtf8());
        // Ends the command's standard input, which marks the batch as complete.
        channel->sendEof();
        // A channel that closed without an exit status gives an empty optional, which is not equal
        // to 0 and so counts as a failure.
        const std::optional<int> status = co_await withTimeout(finished(channel), clock, kLimit,
                                                               QStringLiteral("shipping the log"));
        // An agent that is missing or refused the lines did not store them.
        success = status == 0;
    } catch (...) {
        success = false;
    }
    diag.endShipment(*shipment, success);
}

}  // namespace ostrel
