#pragma once

#include <vector>

#include "core/async/task.h"
#include "core/model/host.h"

namespace ostrel {

class AppState;

// Merges servers received from another device into the saved ones (see mergeLinkedHosts)
// and saves them. Gives the agent host to open next, or null.
Task<HostPtr> addLinkedHosts(AppState& state, std::vector<HostPtr> received);

}  // namespace ostrel
