#pragma once

// The one way JSON that comes from outside the process is read: frames from the agent, push
// messages, device offers and link payloads from other devices, and our own data files (which
// anything with access to the disk may have changed).
//
// Two hazards are shut out here. nlohmann::ordered_json finds a key by linear search, so
// building an object of n keys costs O(n^2): reading goes into nlohmann::json (a map), and
// ordered_json stays where key order is written. And dump(), copies and comparisons recurse
// once per nesting level, so a deeply nested value overflows the stack: nesting is bounded
// while parsing, and a text that goes past a limit is refused at that point, before the rest
// of it is built.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace ostrel {

struct JsonLimits {
    std::size_t maxDepth;          // containers nested inside each other
    std::size_t maxObjectMembers;  // keys of one object
    std::size_t maxArrayItems;     // elements of one array
};

// What a peer may send. Our payloads nest a few levels and hold a few dozen keys per object;
// only lists (sessions, servers) grow with use.
inline constexpr JsonLimits kPeerJsonLimits{16, 1024, 10000};

// Bad JSON, or JSON that goes past the limits. The message names the fault, never the text.
class BoundedJsonError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses `text` (which must be UTF-8: other bytes in strings are refused) within `limits`.
nlohmann::json parseBoundedJson(std::string_view text, const JsonLimits& limits = kPeerJsonLimits);
// The same, with nullopt for any fault.
std::optional<nlohmann::json> tryParseBoundedJson(std::string_view text,
                                                  const JsonLimits& limits = kPeerJsonLimits);

}  // namespace ostrel
