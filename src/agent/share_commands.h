#pragma once

// Sharing from a terminal on the server, as the app's sessions sheet does it:
//   ostrel-ssh share <name> <user> [--view]   another user joins (or only watches)
//   ostrel-ssh unshare [<name> [<user>]]      ends shares (all of them without a name)
//   ostrel-ssh handover <name> <user>         offers the session to take over (10 minutes)
//   ostrel-ssh take <owner>/<name>            takes over what another user offers

#include <string>
#include <vector>

namespace ostrel::agent {

// args: what follows the command.
int runShare(const std::vector<std::string>& args);
int runUnshare(const std::vector<std::string>& args);
int runHandover(const std::vector<std::string>& args);
int runTake(const std::vector<std::string>& args);

}  // namespace ostrel::agent
