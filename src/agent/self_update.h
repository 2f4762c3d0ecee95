#pragma once

// `ostrel-ssh update [--check | --auto]`: compares the running executable with the newest build
// published under the download base (its SHA256SUMS, trusted only with a release key's
// signature) and, unless only checking, replaces it with that build, checked against the
// published sum and run once before it goes in. --auto is the session daemon's daily run: it
// does nothing unless automatic updates are on, a day has passed since the last check, and the
// executable is the user's own to replace.

#include <optional>
#include <string>
#include <vector>

namespace ostrel::agent {

int runUpdate(const std::vector<std::string>& args);

// The path of the running executable (/proc/self/exe); nullopt when it is gone or unknown.
std::optional<std::string> ownExecutable();

// Why the executable at `path` cannot be replaced by its user (it belongs to a package, or
// its folder is not writable); nullopt when it can.
std::optional<std::string> whyNotReplaceable(const std::string& path);

}  // namespace ostrel::agent
