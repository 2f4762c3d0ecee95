/*
 * Saves whatever is piped in at the end of a log file under the home folder, with an exit status
 * that tests can force to a failure.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "standin.h"

namespace standin {

// Appends standard input to ~/.local/state/ostrel-ssh/app.log, as the agent does.
int runApplog() {
    const std::string input((std::istreambuf_iterator<char>(std::cin)),
                            std::istreambuf_iterator<char>());
    // Checked after reading to the end, so the sender can finish writing even then.
    if (knob(readKnobs(), "applog_fail") == "1") return 3;
    const std::string dir = home() + "/.local/state/ostrel-ssh";
    for (const std::string& part : {home() + "/.local", home() + "/.local/state", dir})
        ::mkdir(part.c_str(), 0700);
    std::ofstream log(dir + "/app.log", std::ios::app | std::ios::binary);
    log << input;
    return log ? 0 : 1;
}

}  // namespace standin
