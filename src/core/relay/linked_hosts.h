#pragma once

// How received servers join the saved ones: a server already saved (same host key and
// user) is not added again, it only gains what it lacks; the others are added with their
// jump links pointing at the saved or new record that stands for their jump host.

#include <vector>

#include "core/model/host.h"

namespace ostrel {

struct LinkedHostsMerge {
    std::vector<HostPtr> added;    // received hosts to save as new records, in order
    std::vector<HostPtr> changed;  // saved hosts changed in place (to be persisted)
    HostPtr open;                  // the agent host with a session to open next, if any
};

// Works out the merge; changes the received hosts' jump ids and the matched saved hosts in
// place. Saved hosts keep their names, addresses, keys and all their other fields.
LinkedHostsMerge mergeLinkedHosts(const std::vector<HostPtr>& saved,
                                  const std::vector<HostPtr>& received);

}  // namespace ostrel
