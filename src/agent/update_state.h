#pragma once

// What the last `ostrel-ssh update` check found, kept in ~/.local/state/ostrel-ssh/update.json
// so that `ostrel-ssh status` can tell it without going to the network.

#include <cstdint>
#include <optional>
#include <string>

namespace ostrel::agent {

struct UpdateCheck {
    std::int64_t checked = 0;  // seconds since the epoch
    std::string version;       // the agent's version that checked
    std::string installed;     // the SHA-256 of the executable that checked
    std::string latest;        // the published SHA-256 for this machine; empty when the check failed
    std::string error;         // why the check failed; empty when it did not
};

std::string updateStateFile();  // ~/.local/state/ostrel-ssh/update.json

bool writeUpdateCheck(const UpdateCheck& check);
// nullopt when there is no such file or it is not one of ours.
std::optional<UpdateCheck> readUpdateCheck();

// The status line for the last check, told against the executable now installed (whose sum
// is `installed`, empty when unknown): "update: …".
std::string updateStatusLine(const std::optional<UpdateCheck>& check, const std::string& installed);

}  // namespace ostrel::agent
