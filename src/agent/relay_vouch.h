#pragma once

// Vouching for a browser to the relay: the app, letting a browser in to this server, gives
// the agent a one-time code ("--confirm <box>.<code>"); the agent hands the code to the relay
// from this server's own connection. The relay then lets the browser's streams through to
// this server's address only if the grant the app registers carries the code's hash, so a
// grant cannot point the relay at a server that did not agree to it.

#include <string_view>

#include "agent/agent_config.h"

namespace ostrel::agent {

// Hands `confirmation` ("<box>.<code>") to the configured relay. True when the relay took it.
bool vouchForBrowser(const AgentConfig& config, std::string_view confirmation);

}  // namespace ostrel::agent
