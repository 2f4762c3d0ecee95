#pragma once

// The places a grant leads to, as the relay is told them, and which of them lead to which
// granted host (the browser's payload carries the indices).

#include <QString>
#include <map>
#include <optional>
#include <vector>

#include "core/model/host.h"
#include "core/util/json.h"
#include "core/web/web_grant.h"

namespace ostrel {

// A target as sent to the relay: "h", "p" and, for relay grants, "c" (unpadded base64url of
// SHA-256 of the server's one-time confirmation code).
struct WebRelayTarget {
    WebTarget target;
    std::optional<QString> c;

    Json toJson() const;
};

struct WebTargetPlan {
    std::vector<std::vector<int>> indices;  // per host, in the order given
    std::vector<WebRelayTarget> targets;
};

// Phone grants: every address of every host, in order, with the host's port.
WebTargetPlan webTargets(const std::vector<HostPtr>& hosts);
// Relay grants: one target per host (its first address) with the hash of its code
// (`codes`: host id → confirmation code).
WebTargetPlan webRelayTargets(const std::vector<HostPtr>& hosts,
                              const std::map<QString, QString>& codes);

}  // namespace ostrel
