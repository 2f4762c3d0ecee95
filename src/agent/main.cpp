// ostrel-ssh: the server agent. It keeps terminal sessions alive on the server for the
// Ostrel SSH app, which reaches it over ordinary SSH exec channels.

#include <csignal>
#include <string>

#include "agent/attach.h"
#include "agent/commands.h"
#include "agent/daemon.h"

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    const std::string command = argc > 1 ? argv[1] : "";
    using namespace ostrel::agent;
    if (command == "attach") return runAttach();
    if (command == "daemon") return runDaemon();
    if (command == "ls") return runList();
    if (command == "status") return runStatus();
    if (command == "applog") return runAppLog();
    if (command == "--version" || command == "version") return runVersion();
    if (command == "--help" || command == "help") return runUsage(false);
    return runUsage(true);
}
