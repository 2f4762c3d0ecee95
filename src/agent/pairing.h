#pragma once

// `ostrel-ssh pair`: a one-time login key in authorized_keys (restricted to a forced
// `ostrel-ssh pair --answer ID`, with a five-minute expiry that sshd enforces), printed as an
// "ostrel://pair" link and its QR code; then it waits until the app has paired.

#include <cstdint>
#include <string>
#include <vector>

namespace ostrel::agent {

inline constexpr std::int64_t kPairingSeconds = 300;
inline constexpr std::size_t kMaxPairingRequest = 64 * 1024;

// args: what follows "pair".
int runPair(const std::vector<std::string>& args);

// The pairing link's query value: every byte outside A–Z a–z 0–9 and "-._~" as %XX.
std::string percentEncode(const std::string& text);

}  // namespace ostrel::agent
