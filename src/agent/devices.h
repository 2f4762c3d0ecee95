#pragma once

// `ostrel-ssh devices`, `devices add` and `revoke`: the keys of paired devices and browsers
// in ~/.ssh/authorized_keys.

#include <string>
#include <vector>

namespace ostrel::agent {

// args: what follows "devices" on the command line.
int runDevices(const std::vector<std::string>& args);
// args: what follows "revoke".
int runRevoke(const std::vector<std::string>& args);

// Browser keys last at most this long.
inline constexpr long long kMaxWebKeySeconds = 31LL * 24 * 3600;

}  // namespace ostrel::agent
