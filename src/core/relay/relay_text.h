#pragma once

// Text a relay sent, made fit for an error message the user reads.

#include <QString>
#include <string_view>

namespace ostrel {

inline constexpr int kMaxRelayTextLength = 200;

// Decoded leniently, without control and bidirectional formatting characters, trimmed, at
// most kMaxRelayTextLength characters (cut with "…").
QString plainRelayText(std::string_view body);

}  // namespace ostrel
