#include <csignal>
#include <cstdio>
#include <string>

#include "standin.h"

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "attach") return standin::runAttach();
    if (command == "applog") return standin::runApplog();
    if (command == "daemon") return standin::runDaemon();
    std::fprintf(stderr, "usage: ostrel-ssh attach|applog\n");
    return 2;
}
