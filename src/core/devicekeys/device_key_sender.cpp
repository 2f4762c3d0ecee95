/*
 * Puts a new device's key on the chosen servers one after another, then seals the list of those
 * that took it and puts it in the relay box. send() starts sendOn(), which awaits installOn() for
 * each host that passes its checks and records progress through setRow(), where status() and
 * failure() read it back. The sender and the running coroutine share ownership of one state
 * object, so a send outlives its sender. A host that fails gets a text in its row and does not
 * stop the others.
 */
#include "core/devicekeys/device_key_sender.h"

#include <QHash>
#include <QPointer>
#include <algorithm>

#include "core/describe/describe_error.h"
#include "core/devicekeys/device_key_install.h"
#include "core/diag/diag.h"
#include "core/link/describe_link_error.h"
#include "core/link/host_link.h"
#include "core/util/json.h"
#include "l10n/app_localizations.h"

namespace ostrel {

// Everything a send needs, kept alive by the send itself so that it can finish (and close
// its connections) after the screen that started it is gone.
struct DeviceKeySendState {
    DeviceOffer offer;
    LinkSecrets secrets;
    QString fromLabel;
    RelayBox box;
    DeviceKeySender::OpenClient openClient;
    DeviceKeySender::JumpChain jumpChain;
    // Not owned: the clock must outlive every send that uses it, even one that goes on after the
    // sender is gone.
    Clock* clock;
    QHash<QString, LinkStatus> statuses;
    QHash<QString, QString> failures;
    // Turns null by itself when the sender is destroyed; the send then goes on and setRow() skips
    // the signal.
    QPointer<DeviceKeySender> owner;

    // Both maps are updated before the signal, so a slot that calls status() or failure() sees the
    // new state. An empty failure also removes the text left by an earlier attempt.
    void setRow(const QString& hostId, LinkStatus status, const QString& failure = {}) {
        statuses.insert(hostId, status);
        if (failure.isEmpty())
            failures.remove(hostId);
        else
            failures.insert(hostId, failure);
        if (owner) Q_EMIT owner->rowChanged(hostId);
    }
    bool expired() const { return offer.expired(clock->wallNow()); }
};

namespace {

// A fingerprint that is present but empty counts as not pinned.
bool pinned(const Host& host) {
    return host.fingerprint && !host.fingerprint->isEmpty();
}

Json linkPayload(const QString& from, const std::vector<HostPtr>& hosts) {
    Json payload = Json::object();
    payload["v"] = 1;
    payload["from"] = toStd(from);
    Json servers = Json::array();
    for (const HostPtr& host : hosts) servers.push_back(hostToLink(*host));
    payload["servers"] = std::move(servers);
    return payload;
}

// Puts the key on one host; gives the row's failure text, empty on success.
Task<QString> installOn(std::shared_ptr<DeviceKeySendState> shared, HostPtr host) {
    // The exception is kept rather than handled in the catch block, so that success and failure
    // both pass through the close() below.
    std::exception_ptr failure;
    std::shared_ptr<SshClient> client;
    try {
        Task<std::shared_ptr<SshClient>> opening = shared->openClient(host);
        client = co_await opening;
        Task<void> installing = installDeviceKey(client, *host, shared->offer, *shared->clock);
        co_await installing;
    } catch (...) {
        failure = std::current_exception();
    }
    // The client is null when openClient itself failed. Closing here means one host's connection
    // is closed before sendOn() turns to the next.
    if (client) client->close();
    if (!failure) co_return QString();
    // The log line carries the host's id, so it is shipped to that host only.
    Diag::write(QStringLiteral("devicekeys: not added: %1").arg(errorMessage(failure)), host->id);
    // InstallFailed gives "Key not added: …"; everything else the general text.
    co_return describeError(texts(), failure);
}

// The parameters are taken by value because the coroutine needs its own copies across each
// co_await.
Task<QString> sendOn(std::shared_ptr<DeviceKeySendState> shared, std::vector<HostPtr> chosen) {
    // A jump host has to come before the hosts behind it in this order, since the check against
    // `done` below sees only hosts already handled.
    const std::vector<HostPtr> ordered = linkSendOrder(chosen, shared->jumpChain);
    std::vector<HostPtr> done;
    bool stoppedByExpiry = false;
    for (const HostPtr& host : ordered) {
        // Asked again before each host, as an install can take long. Hosts not reached keep the
        // status they had, and those already in `done` are still sealed and delivered below.
        if (shared->expired()) {
            stoppedByExpiry = true;
            break;
        }
        const std::vector<HostPtr> chain = shared->jumpChain(*host);
        // The new device would trust whatever key such a host shows first: never send it.
        const bool chainPinned =
            std::all_of(chain.begin(), chain.end(), [](const HostPtr& j) { return pinned(*j); });
        if (!pinned(*host) || !chainPinned) {
            shared->setRow(host->id, LinkStatus::failed, texts().installNoPinnedKey());
            continue;
        }
        // Each jump host must itself have taken the key in this send. If B is reached through A,
        // and A failed or was not chosen, B fails with A's name in its text and no connection to B
        // is opened.
        const auto missing = std::find_if(chain.begin(), chain.end(), [&done](const HostPtr& jump) {
            return std::none_of(done.begin(), done.end(),
                                [&jump](const HostPtr& d) { return d->id == jump->id; });
        });
        if (missing != chain.end()) {
            shared->setRow(host->id, LinkStatus::failed,
                           texts().installJumpFailed((*missing)->name));
            continue;
        }
        shared->setRow(host->id, LinkStatus::working);
        Task<QString> installing = installOn(shared, host);
        const QString failure = co_await installing;
        if (failure.isEmpty()) {
            shared->setRow(host->id, LinkStatus::ok);
            done.push_back(host);
        } else {
            shared->setRow(host->id, LinkStatus::failed, failure);
        }
    }
    Diag::write(QStringLiteral("devicekeys: key added on %1 of %2 servers")
                    .arg(done.size())
                    .arg(ordered.size()));

    // With no server to pass on, nothing is put in the relay box. The second expiry check covers
    // an offer that ran out during the last install, after the loop had made its final check.
    if (done.empty()) {
        if (stoppedByExpiry || shared->expired()) co_return texts().linkErrExpired();
        co_return texts().installNothingAccepted();
    }

    // Sealing is inside the try as well, so its errors also become a link error text. The rows
    // stay at ok when delivery fails, because the keys are on the servers by then.
    std::exception_ptr failure;
    try {
        const std::string envelope =
            encryptForDevice(shared->offer, shared->secrets, linkPayload(shared->fromLabel, done));
        Task<void> putting = shared->box.put(shared->secrets, envelope);
        co_await putting;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        Diag::write(QStringLiteral("devicekeys: delivery failed: %1").arg(errorMessage(failure)));
        co_return describeLinkError(texts(), failure);
    }
    // Counts the servers that took the key, not those chosen: with 3 of 5 accepted, the text gets
    // 3.
    co_return texts().linkDone(fromStd(shared->offer.name()), static_cast<int>(done.size()));
}

}  // namespace

// The values must follow the order in which DeviceKeySendState declares its fields; the two empty
// braces are the status and failure maps.
DeviceKeySender::DeviceKeySender(DeviceOffer offer, LinkSecrets secrets, QString fromLabel,
                                 RelayBox box, OpenClient openClient, JumpChain jumpChain,
                                 Clock& clock)
    : shared_(std::make_shared<DeviceKeySendState>(DeviceKeySendState{std::move(offer),
                                                                      std::move(secrets),
                                                                      std::move(fromLabel),
                                                                      std::move(box),
                                                                      std::move(openClient),
                                                                      std::move(jumpChain),
                                                                      &clock,
                                                                      {},
                                                                      {},
                                                                      this})) {}

// Gives up only the sender's share of the state; a running send holds its own.
DeviceKeySender::~DeviceKeySender() = default;

Task<QString> DeviceKeySender::send(std::vector<HostPtr> chosen) {
    return sendOn(shared_, std::move(chosen));
}

LinkStatus DeviceKeySender::status(const QString& hostId) const {
    return shared_->statuses.value(hostId, LinkStatus::idle);
}

QString DeviceKeySender::failure(const QString& hostId) const {
    return shared_->failures.value(hostId);
}

}  // namespace ostrel
