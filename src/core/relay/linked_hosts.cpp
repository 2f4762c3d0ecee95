/*
 * Merges received hosts into the saved list in three passes. The first picks a target for each
 * received host, either the saved record it matches or the host itself; the second rewrites jump
 * ids to the ids of those targets; the third sorts the hosts into added and changed and fills gaps
 * in the saved records. The records are shared pointers, so changes show at once in the caller's
 * lists, and the caller still has to persist what the result names.
 */
#include "core/relay/linked_hosts.h"

#include <QHash>
#include <algorithm>

namespace ostrel {

namespace {

// Without a fingerprint there is no match, so two hosts that both lack one are not taken for the
// same server. The first saved host that fits wins.
HostPtr savedMatch(const std::vector<HostPtr>& saved, const Host& received) {
    if (!received.fingerprint || received.fingerprint->isEmpty()) return nullptr;
    for (const HostPtr& host : saved)
        if (host->fingerprint == received.fingerprint && host->user == received.user) return host;
    return nullptr;
}

}  // namespace

LinkedHostsMerge mergeLinkedHosts(const std::vector<HostPtr>& saved,
                                  const std::vector<HostPtr>& received) {
    // Each received host stands for a saved one or for itself.
    std::vector<HostPtr> targets;
    QHash<QString, HostPtr> targetById;
    for (const HostPtr& host : received) {
        HostPtr target = savedMatch(saved, *host);
        if (!target) target = host;
        targets.push_back(target);
        targetById.insert(host->id, target);
    }
    // Runs after all targets are known, as a jump host may follow the host that uses it. If
    // received B matches saved S, a received A that jumps through B now jumps through S; a jump id
    // outside the received list is cleared.
    for (const HostPtr& host : received) {
        if (!host->jumpHostId) continue;
        const HostPtr target = targetById.value(*host->jumpHostId);
        host->jumpHostId = target ? std::optional(target->id) : std::nullopt;
    }

    LinkedHostsMerge merge;
    for (std::size_t i = 0; i < received.size(); ++i) {
        const HostPtr& host = received[i];
        const HostPtr& target = targets[i];
        if (target == host) {
            merge.added.push_back(host);
            continue;
        }
        bool changed = false;
        // A session id is taken over only into an empty place and only between hosts of the same
        // mode; an existing one is kept.
        if ((!target->lastSessionId || target->lastSessionId->isEmpty()) && host->lastSessionId &&
            !host->lastSessionId->isEmpty() && target->mode == host->mode) {
            target->lastSessionId = host->lastSessionId;
            changed = true;
        }
        if (target->templates.empty() && !host->templates.empty()) {
            target->templates = host->templates;
            changed = true;
        }
        // Two received hosts can match the same saved one, so it is looked up first and listed
        // once.
        if (changed && std::find(merge.changed.begin(), merge.changed.end(), target) ==
                           merge.changed.end())
            merge.changed.push_back(target);
    }
    // Comes after the merge so that a session id just copied into a saved host counts. The first
    // target in received order wins.
    for (const HostPtr& target : targets) {
        if (target->mode == SessionMode::agent && target->lastSessionId &&
            !target->lastSessionId->isEmpty()) {
            merge.open = target;
            break;
        }
    }
    return merge;
}

}  // namespace ostrel
