#pragma once

// Where the agent keeps its files. Everything lives under the user's own home, except the
// daemon's socket, which sits in a private runtime folder in /tmp (home folders may be on
// file systems without unix sockets, and socket paths must stay short).

#include <string>

namespace ostrel::agent {

std::string homeDir();
std::string configFile();  // ~/.config/ostrel-ssh/config
std::string stateDir();    // ~/.local/state/ostrel-ssh
std::string sessionsDir(); // ~/.local/state/ostrel-ssh/sessions
std::string appLogFile();  // ~/.local/state/ostrel-ssh/app.log
// Where the history of a session handed over to this user waits for its new session, by
// its token (32 hex digits).
std::string handoverFile(const std::string& token);

// /tmp/ostrel-ssh-<uid>, made with mode 0700 when missing. Throws std::runtime_error when
// it exists but is not a folder of ours that only we can enter (someone may be squatting it).
std::string runtimeDir();
// The daemon's socket for this home: one daemon per user and home folder.
std::string socketPath();
// 16 hex digits that tell this home folder from the user's others.
std::string homeTag();

// Creates `path` and its missing parents with `mode`; true when it exists as a folder.
bool makeDirs(const std::string& path, unsigned mode);

}  // namespace ostrel::agent
