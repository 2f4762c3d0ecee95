#pragma once

// ~/.config/ostrel-ssh/config: "key = value" lines, "#" starts a comment. Unknown keys and
// malformed lines are ignored, so that a newer agent's file does not stop an older one.
//
//   history = off        keep no session output on disk: sessions end with the daemon
//   history_size = 16M   output kept per session (64K to 1G)
//   relay = https://…    the relay to vouch for browsers to (the app's relay setting)
//   relay_ca = /path     one more root certificate (PEM) for the relay, for a relay of one's own
//   download = https://… where `ostrel-ssh update` fetches new builds (the app's download base)
//   download_ca = /path  one more root certificate (PEM) for that server, for a site of one's own
//   update_key = …       a release key (Base64 Ed25519) whose signature updates must carry, for
//                        a site of one's own; given once or more, it replaces the built-in keys
//   auto_update = off    the session daemon no longer installs new builds by itself

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel_core/agent_download.h"
#include "ostrel_core/relay_contract.h"

namespace ostrel::agent {

struct AgentConfig {
    bool history = true;
    std::uint64_t historySize = std::uint64_t{16} << 20;
    std::string relayUrl = relay::kDefaultBaseUrl;
    std::string relayCaFile;
    std::string downloadBase = std::string(agentsite::downloadBase());
    std::string downloadCaFile;
    std::vector<std::string> updateKeys;  // empty: the keys built into the agent
    bool autoUpdate = true;
};

inline constexpr std::uint64_t kMinHistorySize = std::uint64_t{64} << 10;
inline constexpr std::uint64_t kMaxHistorySize = std::uint64_t{1} << 30;
inline constexpr std::size_t kMaxUpdateKeys = 16;
// Only this much of the file is read: a config file is a few lines.
inline constexpr std::size_t kMaxConfigBytes = 64 * 1024;

AgentConfig parseConfig(std::string_view text);
// The user's file; the defaults when it is missing or unreadable.
AgentConfig loadConfig();

}  // namespace ostrel::agent
