#pragma once

// The agent's commands other than attach and the daemon.

namespace ostrel::agent {

int runVersion();
int runList();    // ostrel-ssh ls
int runStatus();  // ostrel-ssh status
int runAppLog();  // ostrel-ssh applog: the app's diagnostic lines from standard input
int runUsage(bool error);

// The app log keeps at most this much (and one older file of the same size).
inline constexpr long kAppLogLimit = 1024 * 1024;

}  // namespace ostrel::agent
