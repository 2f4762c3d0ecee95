#pragma once

// Hosts as one device sends them to another inside a sealed link payload.

#include <functional>
#include <vector>

#include "core/model/host.h"
#include "core/util/json.h"

namespace ostrel {

// The link host object: "id", "jump" (when set), "name", "addresses", "port", "user", "fp",
// "mode", "tmux", "session" (when set), "templates" (when any), in this order. The login
// method, key id, forwards and terminal theme stay on this device.
Json hostToLink(const Host& host);

// A new host (fresh id, no jump host, logging in with the device key) from a link host
// object. Throws DeviceLinkError badPayload for a fingerprint not in "SHA256:" form, no
// address, a port outside 1–65535, or a value of the wrong type. An unknown mode is plain.
Host hostFromLink(const ParsedJson& link);

// The hosts to send, each once, every jump host before the hosts reached through it.
// `jumpChain` gives a host's jump hosts, nearest first.
std::vector<HostPtr> linkSendOrder(
    const std::vector<HostPtr>& chosen,
    const std::function<std::vector<HostPtr>(const Host&)>& jumpChain);

}  // namespace ostrel
