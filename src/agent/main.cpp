// ostrel-ssh: the server agent. It keeps terminal sessions alive on the server for the
// Ostrel SSH app, which reaches it over ordinary SSH exec channels.

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "agent/ai_hooks.h"
#include "agent/attach.h"
#include "agent/commands.h"
#include "agent/daemon.h"
#include "agent/devices.h"
#include "agent/notify.h"
#include "agent/pairing.h"
#include "agent/self_update.h"
#include "agent/session_menu.h"
#include "agent/share_commands.h"
#include "agent/terminal_client.h"

// Runs one subcommand: the first argument is compared with the known names in turn, and the
// matching function's result becomes the exit status. The attach command gets the whole command
// line to parse, while commands such as pair get only what follows their name. No command at all
// opens the menu.
int main(int argc, char** argv) {
    // Writing to a pipe or socket whose reader has gone would otherwise kill the process; now the
    // write fails with EPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    const std::string command = argc > 1 ? argv[1] : "";
    using namespace ostrel::agent;
    // With "pair --port 22", argc is 4 and this holds "--port" and "22"; min keeps the range empty
    // when no command is given.
    const std::vector<std::string> rest(argv + std::min(argc, 2), argv + argc);
    if (command == "attach") {
        const auto limits = parseAttachArgs(argc, argv);
        if (!limits) {
            std::fprintf(stderr, "usage: ostrel-ssh attach [--until SECONDS] [--view]\n");
            return 2;
        }
        return runAttach(*limits);
    }
    if (command == "devices") return runDevices(rest);
    if (command == "revoke") return runRevoke(rest);
    if (command == "pair") return runPair(rest);
    if (command == "daemon") return runDaemon();
    if (command == "ls") return runList();
    if (command == "connect") return runConnect(rest);
    if (command == "share") return runShare(rest);
    if (command == "unshare") return runUnshare(rest);
    if (command == "handover") return runHandover(rest);
    if (command == "take") return runTake(rest);
    if (command.empty() || command == "--root") {
        // Starts at argv[1], so unlike rest it still contains --root.
        std::vector<std::string> args(argv + 1, argv + argc);
        return runMenu(args);
    }
    if (command == "status") return runStatus();
    if (command == "update") return runUpdate(rest);
    if (command == "applog") return runAppLog();
    if (command == "hooks") return runHooks(rest);
    if (command == "notify") return runNotify(rest);
    if (command == "--version" || command == "version") return runVersion();
    if (command == "--help" || command == "help") return runUsage(false);
    return runUsage(true);
}
