/*
 * Keeps the ids of the chosen servers in a set and gives the servers back in list order.
 */
#include "ui/link/send_choice.h"

namespace ostrel {

namespace {

// A missing and an empty fingerprint both count as not pinned.
bool pinned(const Host& host) {
    return host.fingerprint && !host.fingerprint->isEmpty();
}

}  // namespace

SendChoice::SendChoice(std::vector<HostPtr> hosts, JumpChain jumpChain, bool external)
    : hosts_(std::move(hosts)), jumpChain_(std::move(jumpChain)) {
    if (external) return;
    for (const HostPtr& host : hosts_)
        if (usable(*host)) chosen_.insert(host->id);
}

bool SendChoice::usable(const Host& host) const {
    if (!pinned(host)) return false;
    for (const HostPtr& jump : jumpChain_(host))
        if (!pinned(*jump)) return false;
    return true;
}

HostPtr SendChoice::byId(const QString& hostId) const {
    for (const HostPtr& host : hosts_)
        if (host->id == hostId) return host;
    return nullptr;
}

void SendChoice::setChosen(const QString& hostId, bool chosen) {
    const HostPtr host = byId(hostId);
    if (!host) return;
    if (chosen) {
        if (!usable(*host)) return;
        chosen_.insert(host->id);
        for (const HostPtr& jump : jumpChain_(*host)) chosen_.insert(jump->id);
        return;
    }
    chosen_.remove(host->id);
    // One pass is enough because each chain names every hop. With A reached through B, and B
    // through C, dropping C also removes B and A, while dropping B removes A and leaves C chosen.
    for (const HostPtr& other : hosts_) {
        if (!chosen_.contains(other->id)) continue;
        for (const HostPtr& jump : jumpChain_(*other)) {
            if (jump->id == host->id) {
                chosen_.remove(other->id);
                break;
            }
        }
    }
}

std::vector<HostPtr> SendChoice::chosen() const {
    std::vector<HostPtr> list;
    for (const HostPtr& host : hosts_)
        if (chosen_.contains(host->id)) list.push_back(host);
    return list;
}

}  // namespace ostrel
