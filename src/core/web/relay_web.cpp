/*
 * Sends the relay's browser-grant requests and turns each answer's status into a result or a
 * DeviceLinkError. The public methods are not coroutines: they hand plain values and a fresh
 * RelayBox to the free coroutines, whose frames own those copies. So a RelayWeb may be a temporary
 * that is gone before the answer arrives.
 */
#include "core/web/relay_web.h"

#include "core/diag/diag.h"
#include "ostrel_core/link_crypto.h"
#include "ostrel_core/relay_contract.h"

namespace ostrel {

namespace {

QString webPath(const QString& box) {
    return QString::fromStdString(relay::webPath(box.toStdString()));
}

[[noreturn]] void failWithStatus(int status) {
    throw DeviceLinkError(DeviceLinkProblem::relay, std::to_string(status));
}

// Each call runs on its own copy of the client: callers may drop theirs while a call is out.
// The answer's body is read (within the limits) and dropped: only the status counts.
Task<void> setOn(RelayBox box, QString boxId, Json body) {
    Task<RelayResponse> request = box.send("PUT", webPath(boxId), std::nullopt, std::move(body),
                                           QStringLiteral("web set"));
    const RelayResponse response = co_await request;
    switch (response.status) {
        case 200: co_return;
        case 403:
        case 404:
        case 409: throw DeviceLinkError(DeviceLinkProblem::gone);
        case 422: throw DeviceLinkError(DeviceLinkProblem::relay, "a server did not confirm");
        default: failWithStatus(response.status);
    }
}

// Stays nullopt for a status such as 500 and for a request that throws. The sweep awaits these
// without a try of its own and ends a grant on false, so a failure must not turn into either.
Task<std::optional<bool>> aliveOn(RelayBox box, QString boxId, std::string auth) {
    std::optional<bool> alive;
    try {
        Task<RelayResponse> request =
            box.send("GET", webPath(boxId), std::move(auth), std::nullopt, QStringLiteral("web alive"));
        const RelayResponse response = co_await request;
        if (response.status == 204) alive = true;
        if (response.status == 404) alive = false;
    } catch (...) {
        // No network, a time-out, a relay we cannot trust: nobody knows.
    }
    co_return alive;
}

Task<void> closeOn(RelayBox box, QString boxId, std::string auth) {
    Task<RelayResponse> request = box.send("DELETE", webPath(boxId), std::move(auth), std::nullopt,
                                           QStringLiteral("web close"));
    const RelayResponse response = co_await request;
    // 404 counts as done: the relay holds no such box, so closing a grant twice succeeds.
    if (response.status == 204 || response.status == 404) co_return;
    failWithStatus(response.status);
}

}  // namespace

RelayWeb::RelayWeb(QString baseUrl, Clock& clock, RelayLimits limits)
    : baseUrl_(std::move(baseUrl)), clock_(&clock), limits_(limits) {}

// `browser` is read before this returns and is not needed afterwards. `targets` is this call's own
// copy, so clearing codes does not reach the caller's list.
Task<void> RelayWeb::set(const LinkSecrets& browser, std::int64_t until, WebTransport transport,
                         std::vector<WebRelayTarget> targets) const {
    Json list = Json::array();
    for (WebRelayTarget& target : targets) {
        // Codes are for servers that vouch for the browser themselves.
        if (transport != WebTransport::relay) target.c.reset();
        list.push_back(target.toJson());
    }
    // Json keeps insertion order, so the body goes out as auth, until, mode, targets.
    Json body = Json::object();
    body["auth"] = browser.boxAuth();
    body["until"] = until;
    body["mode"] = toStd(webTransportName(transport));
    body["targets"] = std::move(list);
    return setOn(RelayBox(baseUrl_, *clock_, limits_), fromStd(browser.boxId()), std::move(body));
}

Task<std::optional<bool>> RelayWeb::alive(WebGrant grant) const {
    return aliveOn(RelayBox(baseUrl_, *clock_, limits_), grant.box, toStd(grant.auth));
}

Task<void> RelayWeb::close(WebGrant grant) const {
    return closeOn(RelayBox(baseUrl_, *clock_, limits_), grant.box, toStd(grant.auth));
}

}  // namespace ostrel
