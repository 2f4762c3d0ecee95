#pragma once

// The stored grant list as the grant operations change it: one change at a time per secret
// store, each reading the list, changing it and writing it back.

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/async/task.h"
#include "core/web/web_access.h"
#include "core/web/web_grant.h"

namespace ostrel {

// Reads the stored list, lets `change` edit it and writes it back when `change` says it
// changed it; waits for every change asked for before. Gives the list as it is afterwards.
Task<std::vector<WebGrant>> updateWebGrants(WebAccessContext context,
                                            std::function<bool(std::vector<WebGrant>&)> change);

// Seconds since the Unix epoch, rounded down.
std::int64_t webSeconds(std::chrono::system_clock::time_point time);

}  // namespace ostrel
