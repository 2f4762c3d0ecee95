#pragma once

// `ostrel-ssh` with no command, typed by a person on the server: the first time (no device
// paired yet) the pairing QR code; later a menu of the user's sessions to join, a new
// session, or the QR code under "q".

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ostrel::agent {

// args: everything after the program name (only "--root" is taken, for pairing).
int runMenu(const std::vector<std::string>& args);

// The menu's text for this list: one numbered line per session, then the other choices.
std::string menuText(const nlohmann::json& list);

}  // namespace ostrel::agent
