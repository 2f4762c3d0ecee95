#pragma once

// `ostrel-ssh connect <name>`: this terminal joins one of the user's sessions as one more
// client beside the app (from any SSH login on the server). Ctrl+\ detaches; the session
// keeps running.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::agent {

// The byte Ctrl+\ sends.
inline constexpr char kDetachKey = 0x1c;

// args: what follows "connect".
int runConnect(const std::vector<std::string>& args);

// Joins the session with this id (or "<owner>/<id>", shared by another user), or starts a
// new one ("new") named `name`; with `take`, takes over a session another user hands over.
// Needs a terminal on standard input and output.
int connectTerminal(const std::string& session, const std::string& name, bool take = false);

// The id of the session in the list whose id is `key`, else the first whose name is `key`
// ("<owner>/<name>" for another user's); nullopt when there is none.
std::optional<std::string> findSession(const nlohmann::json& list, std::string_view key);

}  // namespace ostrel::agent
