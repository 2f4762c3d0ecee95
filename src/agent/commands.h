#pragma once

// The agent's commands other than attach and the daemon.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>

namespace ostrel::agent {

int runVersion();
int runList();    // ostrel-ssh ls
int runStatus();  // ostrel-ssh status
int runAppLog();  // ostrel-ssh applog: the app's diagnostic lines from standard input
int runUsage(bool error);

// The daemon's session list (started when `start` and none runs), or nullopt when it cannot
// be had.
std::optional<nlohmann::json> sessionList(bool start);
// Devices (not browsers) with a key of ours in authorized_keys.
std::size_t pairedDevices();

// The app log keeps at most this much (and one older file of the same size).
inline constexpr long kAppLogLimit = 1024 * 1024;

}  // namespace ostrel::agent
