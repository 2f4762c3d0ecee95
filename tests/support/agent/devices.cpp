#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "standin.h"

namespace standin {

// `ostrel-ssh devices add --json --key K --name N --platform P`: records the arguments as one
// JSON line in ~/.ostrel-standin/devices.jsonl, appends the key to ~/.ssh/authorized_keys and
// answers with a JSON line after a line of chatter. Knobs: "devices_exit" (exit with that
// status, no JSON), "devices_output" (print that instead of JSON), "devices_error" (a JSON
// refusal), "devices_stderr" (that many bytes on standard error first).
int runDevices(int argc, char** argv) {
    nlohmann::ordered_json args = nlohmann::ordered_json::object();
    args["command"] = argc > 2 ? argv[2] : "";
    bool json = false;
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--json") {
            json = true;
        } else if ((arg == "--key" || arg == "--name" || arg == "--platform") && i + 1 < argc) {
            args[arg.substr(2)] = argv[++i];
        } else {
            std::cerr << "ostrel-ssh: unknown argument " << arg << "\n";
            return 2;
        }
    }
    args["json"] = json;
    if (args["command"] != "add" || !args.contains("key")) {
        std::cerr << "usage: ostrel-ssh devices add --json --key KEY --name NAME --platform P\n";
        return 2;
    }
    ::mkdir(stateDir().c_str(), 0700);
    std::ofstream(stateDir() + "/devices.jsonl", std::ios::app) << args.dump() << "\n";

    const auto knobs = readKnobs();
    if (const std::string bytes = knob(knobs, "devices_stderr"); !bytes.empty()) {
        const std::string chunk(4096, 'e');
        for (long left = std::stol(bytes); left > 0; left -= 4096)
            std::cerr.write(chunk.data(), static_cast<std::streamsize>(std::min<long>(left, 4096)));
        std::cerr.flush();
    }
    if (const std::string status = knob(knobs, "devices_exit"); !status.empty()) {
        std::cerr << "ostrel-ssh: devices: not supported\n";
        return std::stoi(status);
    }
    if (const std::string output = knob(knobs, "devices_output"); !output.empty()) {
        std::cout << output << "\n";
        return 0;
    }
    std::cout << "ostrel-ssh: adding device\n";
    if (const std::string error = knob(knobs, "devices_error"); !error.empty()) {
        std::cout << nlohmann::ordered_json{{"ok", false}, {"error", error}}.dump() << "\n";
        return 1;
    }
    ::mkdir((home() + "/.ssh").c_str(), 0700);
    std::ofstream(home() + "/.ssh/authorized_keys", std::ios::app)
        << args["key"].get<std::string>() << " ostrel-ssh-agent\n";
    std::cout << nlohmann::ordered_json{{"ok", true}, {"device_id", "dev-1"}}.dump() << "\n";
    return 0;
}

}  // namespace standin
