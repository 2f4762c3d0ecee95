#pragma once

// The relay's browser-grant calls: register a grant, ask whether the relay still holds it,
// and end it. No state between calls; each makes its own HTTP client (see RelayBox).

#include <QString>
#include <optional>
#include <vector>

#include "core/async/clock.h"
#include "core/async/task.h"
#include "core/relay/relay_box.h"
#include "core/web/web_grant.h"
#include "core/web/web_targets.h"

namespace ostrel {

class LinkSecrets;

class RelayWeb {
public:
    explicit RelayWeb(QString baseUrl, Clock& clock = Clock::system(), RelayLimits limits = {});

    // PUT /v1/web/<box>: 200 done; 403, 404, 409 DeviceLinkError gone; 422 relay "a server
    // did not confirm"; other statuses relay with the status.
    Task<void> set(const LinkSecrets& browser, std::int64_t until, WebTransport transport,
                   std::vector<WebRelayTarget> targets) const;
    // GET /v1/web/<box>: true (204), false (404), nullopt for anything else or no network.
    Task<std::optional<bool>> alive(WebGrant grant) const;
    // DELETE /v1/web/<box>: 204 or 404 done; other statuses relay with the status.
    Task<void> close(WebGrant grant) const;

    const QString& baseUrl() const { return baseUrl_; }

private:
    QString baseUrl_;
    Clock* clock_;
    RelayLimits limits_;
};

}  // namespace ostrel
