/*
 * Lets a browser in on a set of servers: a key is installed on each chosen host in turn, then the
 * grant is registered at the relay, the sealed payload is put in the relay box and the grant is
 * stored. WebLetIn passes its shared state to letInOn, which runs installOn per host and publish
 * once at the end. A host that fails only marks its own row. A failure in publish leads to a
 * clean-up: the grant is closed at the relay if it was registered, and the installed keys are
 * revoked.
 */
#include "core/web/web_let_in.h"

#include <QHash>
#include <QPointer>
#include <QUrl>

#include "core/describe/describe_error.h"
#include "core/devicekeys/device_key_install.h"
#include "core/diag/diag.h"
#include "core/link/describe_link_error.h"
#include "core/link/host_link.h"
#include "core/relay/relay_box.h"
#include "core/util/json.h"
#include "core/web/relay_web.h"
#include "core/web/web_access_store.h"
#include "core/web/web_keys.h"
#include "core/web/web_targets.h"
#include "l10n/app_localizations.h"
#include "ostrel_core/bytes.h"

namespace ostrel {

// Everything a let-in needs, kept alive by the flow itself so that it can finish (taking
// keys off again where it must) after the screen that started it is gone.
struct WebLetInState {
    // The order of the fields matters, as the constructor of WebLetIn fills this aggregate by
    // position.
    DeviceOffer offer;
    LinkSecrets secrets;
    QString fromLabel;
    WebAccessContext context;
    // Both maps are keyed by host id; a host without an entry reads as idle and without a failure
    // text.
    QHash<QString, LinkStatus> statuses;
    QHash<QString, QString> failures;
    // Becomes null when the WebLetIn is destroyed, so a flow still running skips the signal
    // instead of emitting on a deleted object.
    QPointer<WebLetIn> owner;

    // An empty failure removes the earlier text, so a host that failed once shows no old error
    // while it is tried again. Both maps are updated before the signal, so a slot that calls
    // status() or failure() sees the new values.
    void setRow(const QString& hostId, LinkStatus status, const QString& failure = {}) {
        statuses.insert(hostId, status);
        if (failure.isEmpty())
            failures.remove(hostId);
        else
            failures.insert(hostId, failure);
        if (owner) Q_EMIT owner->rowChanged(hostId);
    }
    bool expired() const { return offer.expired(context.clock->wallNow()); }
    Clock& clock() const { return *context.clock; }
};

namespace {

// What one host gave: the key's id there, or the row's failure text.
struct HostOutcome {
    // letInOn tells success from failure by whether the failure text is empty, so a failed host
    // must come with a text.
    QString deviceId;
    QString failure;
};

// The one-time code with which a server vouches for the browser to the relay.
QString oneTimeCode() {
    // The characters have to stay within the pattern installWebKey accepts, because the code
    // becomes part of the confirmation text it checks.
    return fromStd(b64url(randomBytes(32)));
}

Task<std::shared_ptr<SshClient>> openFor(std::shared_ptr<WebLetInState> shared, HostPtr host) {
    return shared->context.openClient(std::move(host));
}

// Errors from connecting and installing come back as an outcome instead of being thrown, so one
// bad host does not stop the loop in letInOn.
Task<HostOutcome> installOn(std::shared_ptr<WebLetInState> shared, HostPtr host,
                            std::int64_t until, std::optional<QString> confirmation, bool view) {
    const bool relay = confirmation.has_value();
    std::exception_ptr failure;
    std::shared_ptr<SshClient> client;
    WebKeyResult key;
    bool unconfirmed = false;
    try {
        Task<std::shared_ptr<SshClient>> opening = openFor(shared, host);
        client = co_await opening;
        Task<WebKeyResult> installing =
            installWebKey(client, shared->offer, until, confirmation, view, shared->clock());
        key = co_await installing;
        // A phone grant sends no code, so an unconfirmed key is expected there and is kept.
        unconfirmed = relay && !key.confirmed;
    } catch (...) {
        failure = std::current_exception();
    }
    if (unconfirmed) {
        // A key the relay will not honour is no use to anybody: take it off at once, on the
        // connection that put it there.
        try {
            Task<void> revoking = revokeWebKey(client, key.deviceId, shared->clock());
            co_await revoking;
        } catch (...) {
            // Not passed on: the row reports a failure either way, and the key still carries the
            // expiry it was installed with.
            Diag::write(QStringLiteral("web: unconfirmed key not revoked"), host->id);
        }
    }
    // Has to follow the revoke, which uses this connection. The client is null when opening it
    // failed.
    if (client) client->close();
    if (failure) {
        Diag::write(QStringLiteral("web: not added: %1").arg(errorMessage(failure)), host->id);
        co_return HostOutcome{{}, describeError(texts(), failure)};
    }
    if (unconfirmed) {
        Diag::write(QStringLiteral("web: the server did not vouch for the browser"), host->id);
        const QString relayHost = QUrl(shared->context.relayUrl).host();
        co_return HostOutcome{{}, texts().webCannotVouch(relayHost)};
    }
    co_return HostOutcome{key.deviceId, {}};
}

// The plan must be made from the same hosts in the same order, because plan.indices[i] is read for
// hosts[i].
Json webPayload(const WebLetInState& shared, bool view, std::int64_t until,
                const std::vector<HostPtr>& hosts, const WebTargetPlan& plan) {
    Json payload = Json::object();
    payload["v"] = 1;
    payload["from"] = toStd(shared.fromLabel);
    payload["view"] = view;
    payload["until"] = until;
    Json servers = Json::array();
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        Json server = hostToLink(*hosts[i]);
        // The browser reaches every server on its own, never through another.
        server.erase("jump");
        Json indices = Json::array();
        for (const int index : plan.indices[i]) indices.push_back(index);
        server["targets"] = std::move(indices);
        servers.push_back(std::move(server));
    }
    payload["servers"] = std::move(servers);
    return payload;
}

// Registers the grant, delivers the sealed payload and stores the grant.
Task<WebGrant> publish(std::shared_ptr<WebLetInState> shared, WebLetInChoice choice,
                       std::int64_t until, std::vector<HostPtr> granted,
                       std::map<QString, QString> deviceIds, std::map<QString, QString> codes,
                       std::shared_ptr<bool> registered) {
    // The codes are keyed by host id and filled only for relay grants, so the phone plan has no
    // use for them.
    const WebTargetPlan plan = choice.transport == WebTransport::relay
                                   ? webRelayTargets(granted, codes)
                                   : webTargets(granted);
    const RelayWeb relay(shared->context.relayUrl, shared->clock());
    // Registering comes before the payload is delivered, so a browser that reads the payload finds
    // the grant already in place. The flag is set only once this call has succeeded and tells
    // letInOn whether there is a grant to close.
    Task<void> setting = relay.set(shared->secrets, until, choice.transport, plan.targets);
    co_await setting;
    *registered = true;

    const std::string envelope = encryptForDevice(
        shared->offer, shared->secrets, webPayload(*shared, choice.view, until, granted, plan));
    Task<void> putting = RelayBox(shared->context.relayUrl, shared->clock()).put(shared->secrets, envelope);
    co_await putting;

    WebGrant grant;
    grant.box = fromStd(shared->secrets.boxId());
    grant.auth = fromStd(shared->secrets.boxAuth());
    grant.name = fromStd(shared->offer.name());
    grant.until = until;
    grant.transport = choice.transport;
    grant.view = choice.view;
    grant.servers = deviceIds;
    // Copied in the order in which they were sent to the relay, since the bridge picks targets by
    // index.
    if (choice.transport == WebTransport::phone)
        for (const WebRelayTarget& target : plan.targets) grant.targets.push_back(target.target);
    // An error while storing leaves publish like any other, so letInOn then closes the registered
    // grant and revokes the keys.
    Task<std::vector<WebGrant>> storing =
        updateWebGrants(shared->context, [grant](std::vector<WebGrant>& grants) {
            // Letting in again with the same secrets gives the same box id, so the older entry is
            // replaced rather than doubled.
            std::erase_if(grants, [&grant](const WebGrant& g) { return g.box == grant.box; });
            grants.push_back(grant);
            return true;
        });
    co_await storing;
    co_return grant;
}

Task<WebLetInResult> letInOn(std::shared_ptr<WebLetInState> shared, WebLetInChoice choice) {
    const bool relay = choice.transport == WebTransport::relay;
    // Worked out once before the loop, so the keys, the payload and the grant end at the same
    // moment however long the installs take. From 1700000000, 4 hours give 1700014400.
    const std::int64_t until =
        webSeconds(shared->clock().wallNow()) + std::int64_t(choice.hours) * 3600;
    std::vector<HostPtr> granted;
    std::map<QString, QString> deviceIds;
    std::map<QString, QString> codes;
    bool stoppedByExpiry = false;
    for (const HostPtr& host : choice.hosts) {
        // Checked again before each host, as installs take time. Leaving the loop keeps the hosts
        // already done, and the let-in goes on with those.
        if (shared->expired()) {
            stoppedByExpiry = true;
            break;
        }
        // The screen offers only these; a browser could not use any other.
        if (!usableForBrowser(*host)) continue;
        shared->setRow(host->id, LinkStatus::working);
        std::optional<QString> code;
        std::optional<QString> confirmation;
        // Each host gets a fresh code. The server receives it joined to the box id, as "<box
        // id>.<code>", while the relay plan is given the bare code.
        if (relay) {
            code = oneTimeCode();
            confirmation = fromStd(shared->secrets.boxId()) + u'.' + *code;
        }
        Task<HostOutcome> installing = installOn(shared, host, until, confirmation, choice.view);
        const HostOutcome outcome = co_await installing;
        if (!outcome.failure.isEmpty()) {
            shared->setRow(host->id, LinkStatus::failed, outcome.failure);
            continue;
        }
        // Recorded only after success: if publish fails later, this map is the list of keys to
        // take off again.
        deviceIds[host->id] = outcome.deviceId;
        if (code) codes[host->id] = *code;
        granted.push_back(host);
        shared->setRow(host->id, LinkStatus::ok);
    }
    Diag::write(QStringLiteral("web: browser key added on %1 of %2 servers")
                    .arg(granted.size())
                    .arg(choice.hosts.size()));

    if (granted.empty()) {
        // The offer is checked once more because it may have run out during the last install,
        // after the check in the loop.
        if (stoppedByExpiry || shared->expired()) co_return WebLetInResult{texts().linkErrExpired(), {}};
        co_return WebLetInResult{texts().installNothingAccepted(), {}};
    }

    // Shared with publish, so that its value can still be read when publish throws and returns
    // nothing.
    auto registered = std::make_shared<bool>(false);
    std::exception_ptr failure;
    WebGrant grant;
    try {
        Task<WebGrant> publishing =
            publish(shared, choice, until, granted, deviceIds, codes, registered);
        grant = co_await publishing;
    } catch (...) {
        // Kept for later because co_await is not allowed inside a catch block, and the clean-up
        // below has to wait for the relay and the servers.
        failure = std::current_exception();
    }
    if (!failure) {
        Diag::write(QStringLiteral("web: browser let in"));
        co_return WebLetInResult{
            texts().webGranted(fromStd(shared->offer.name()), static_cast<int>(granted.size())),
            grant};
    }

    Diag::write(QStringLiteral("web: letting in failed: %1").arg(errorMessage(failure)));
    // Taken before the clean-up, so the user is told what went wrong first and not what failed
    // while undoing it.
    const QString text = describeLinkError(texts(), failure);
    if (*registered) {
        // The relay would otherwise keep the grant, and a browser stream, until its time.
        WebGrant unfinished;
        // Built from the secrets, since grant is still empty when publish has thrown.
        unfinished.box = fromStd(shared->secrets.boxId());
        unfinished.auth = fromStd(shared->secrets.boxAuth());
        try {
            Task<void> closing = RelayWeb(shared->context.relayUrl, shared->clock()).close(unfinished);
            co_await closing;
        } catch (...) {
            // Only logged, so that the keys are still revoked when the relay cannot be reached.
            Diag::write(QStringLiteral("web: unfinished grant not closed at the relay"));
        }
    }
    Task<void> revoking = revokeGrantKeys(shared->context, deviceIds);
    co_await revoking;
    co_return WebLetInResult{text, {}};
}

}  // namespace

// An empty jump host id counts as none. Hosts behind a jump host are ruled out because webPayload
// removes "jump" and the browser connects to each server directly.
bool usableForBrowser(const Host& host) {
    return host.mode == SessionMode::agent && host.fingerprint && !host.fingerprint->isEmpty() &&
           !(host.jumpHostId && !host.jumpHostId->isEmpty()) && !host.addresses.isEmpty();
}

WebLetIn::WebLetIn(DeviceOffer offer, LinkSecrets secrets, QString fromLabel,
                   WebAccessContext context)
    : shared_(std::make_shared<WebLetInState>(WebLetInState{std::move(offer),
                                                            std::move(secrets),
                                                            std::move(fromLabel),
                                                            std::move(context),
                                                            {},
                                                            {},
                                                            this})) {}

// Gives up only this object's share of the state; a letInOn still in progress holds its own.
WebLetIn::~WebLetIn() = default;

Task<WebLetInResult> WebLetIn::letIn(WebLetInChoice choice) {
    return letInOn(shared_, std::move(choice));
}

LinkStatus WebLetIn::status(const QString& hostId) const {
    return shared_->statuses.value(hostId, LinkStatus::idle);
}

QString WebLetIn::failure(const QString& hostId) const {
    return shared_->failures.value(hostId);
}

}  // namespace ostrel
