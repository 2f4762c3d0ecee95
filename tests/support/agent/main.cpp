/*
 * Dispatches on the first argument and returns the chosen runner's result as the exit status.
 */
#include <csignal>
#include <cstdio>
#include <string>

#include "standin.h"

int main(int argc, char** argv) {
    // Writing to a pipe whose reader has gone now fails with EPIPE instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "attach") return standin::runAttach();
    if (command == "applog") return standin::runApplog();
    if (command == "daemon") return standin::runDaemon();
    if (command == "pair" && argc > 3) return standin::runPair(argv[2], argv[3]);
    if (command == "devices") return standin::runDevices(argc, argv);
    if (command == "revoke") return standin::runRevoke(argc, argv);
    std::fprintf(stderr, "usage: ostrel-ssh attach|applog|pair ID KEYS_FILE|devices add|revoke ID\n");
    return 2;
}
