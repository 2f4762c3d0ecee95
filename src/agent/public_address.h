#pragma once

// A server at home behind a router has only private addresses, which the app cannot reach
// from outside. Pairing says so, with the public address the relay sees this server come
// from, so that the user knows what the router must forward (or to use a VPN instead).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/agent_config.h"

namespace ostrel::agent {

// Whether others on the internet could reach `address` (an IPv4 or IPv6 literal): not
// private, shared (CGNAT), loopback, link-local, unique-local or otherwise reserved.
bool isPublicAddress(std::string_view address);
// Whether none of `addresses` is public.
bool behindNat(const std::vector<std::string>& addresses);

// The address the configured relay sees this server's requests come from; nullopt when the
// relay cannot be asked or gives no address.
std::optional<std::string> publicAddressFromRelay(const AgentConfig& config);

}  // namespace ostrel::agent
