/*
 * Flattens the hosts of a grant into one list of targets and notes for each host the positions its
 * entries took, so the order of `targets` must not change once a plan is built.
 */
#include "core/web/web_targets.h"

#include "ostrel_core/link_crypto.h"

namespace ostrel {

namespace {

// What the relay compares a server's vouching against: the code itself never leaves this
// device and the server.
QString codeHash(const QString& code) {
    const std::string text = code.toStdString();
    return fromStd(b64url(sha256Bytes(asBytes(text))));
}

}  // namespace

Json WebRelayTarget::toJson() const {
    Json json = Json::object();
    json["h"] = toStd(target.h);
    json["p"] = target.p;
    if (c) json["c"] = toStd(*c);
    return json;
}

WebTargetPlan webTargets(const std::vector<HostPtr>& hosts) {
    WebTargetPlan plan;
    for (const HostPtr& host : hosts) {
        std::vector<int> indices;
        for (const QString& address : host->addresses) {
            // The size before the push is the index the new target will have: hosts with two
            // addresses and one address give {0, 1} and {2}. A host without addresses gets an
            // empty list, which keeps `indices` parallel to `hosts`.
            indices.push_back(static_cast<int>(plan.targets.size()));
            plan.targets.push_back(WebRelayTarget{WebTarget{address, host->port}, std::nullopt});
        }
        plan.indices.push_back(std::move(indices));
    }
    return plan;
}

WebTargetPlan webRelayTargets(const std::vector<HostPtr>& hosts,
                              const std::map<QString, QString>& codes) {
    WebTargetPlan plan;
    for (const HostPtr& host : hosts) {
        const auto code = codes.find(host->id);
        const QString address = host->addresses.isEmpty() ? QString() : host->addresses.first();
        plan.indices.push_back({static_cast<int>(plan.targets.size())});
        // A host missing from `codes` gets no hash, and toJson() then leaves out "c".
        plan.targets.push_back(WebRelayTarget{
            WebTarget{address, host->port},
            code == codes.end() ? std::optional<QString>() : codeHash(code->second)});
    }
    return plan;
}

}  // namespace ostrel
