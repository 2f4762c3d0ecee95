#pragma once

// Where the server agent is published: the app's help page builds its install commands from
// this base, and the agent's own updater fetches from it unless its settings name another.
//   <base>/ostrel-ssh/latest/ostrel-ssh-linux-<arch>   the static binaries
//   <base>/ostrel-ssh/latest/SHA256SUMS                their SHA-256 sums
//   <base>/ostrel-ssh/latest/SHA256SUMS.sig            Base64 Ed25519 signature of the sums

#include <string_view>

namespace ostrel::agentsite {

// The HTTPS base address of the agent's download server (scheme and host, no trailing
// slash), fixed when the program is built.
std::string_view downloadBase();

inline constexpr std::string_view kLatestFolder = "/ostrel-ssh/latest";
inline constexpr std::string_view kSumsFile = "SHA256SUMS";
inline constexpr std::string_view kSignatureSuffix = ".sig";
// Followed by "amd64" or "arm64".
inline constexpr std::string_view kBinaryPrefix = "ostrel-ssh-linux-";

}  // namespace ostrel::agentsite
