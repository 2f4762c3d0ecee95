#include "app/add_linked_hosts.h"

#include "app/app_state.h"
#include "core/relay/linked_hosts.h"

namespace ostrel {

Task<HostPtr> addLinkedHosts(AppState& state, std::vector<HostPtr> received) {
    LinkedHostsMerge merge = mergeLinkedHosts(state.hosts(), received);
    // One write covers both: the saved hosts were changed in place.
    if (!merge.added.empty()) {
        auto adding = state.addAll(std::move(merge.added));
        co_await adding;
    } else if (!merge.changed.empty()) {
        auto saving = state.persist();
        co_await saving;
    }
    co_return merge.open;
}

}  // namespace ostrel
