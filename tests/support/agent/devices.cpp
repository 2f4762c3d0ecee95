#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "standin.h"

namespace standin {

namespace {

// A fresh id for a browser key: 16 hex digits.
std::string freshDeviceId() {
    unsigned char bytes[8] = {};
    std::ifstream("/dev/urandom", std::ios::binary).read(reinterpret_cast<char*>(bytes), sizeof bytes);
    static const char digits[] = "0123456789abcdef";
    std::string id;
    for (const unsigned char b : bytes) {
        id += digits[b >> 4];
        id += digits[b & 15];
    }
    return id;
}

}  // namespace

// `ostrel-ssh devices add --json --key K --name N --platform P`: records the arguments as one
// JSON line in ~/.ostrel-standin/devices.jsonl, appends the key to ~/.ssh/authorized_keys and
// answers with a JSON line after a line of chatter. Browser keys come with
// `--platform web --expires SECONDS [--view] [--confirm BOX.CODE]`: they get a fresh hex id
// (recorded as "device_id", and on their authorized_keys line) and the answer says whether
// the server vouched for the browser (only with --confirm). Knobs: "devices_exit" (exit with
// that status, no JSON), "devices_output" (print that instead of JSON), "devices_error" (a
// JSON refusal), "devices_stderr" (that many bytes on standard error first),
// "devices_unconfirmed" (=1: never vouch, as a server that cannot reach the relay).
int runDevices(int argc, char** argv) {
    nlohmann::ordered_json args = nlohmann::ordered_json::object();
    args["command"] = argc > 2 ? argv[2] : "";
    bool json = false;
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--json") {
            json = true;
        } else if (arg == "--view") {
            args["view"] = true;
        } else if ((arg == "--key" || arg == "--name" || arg == "--platform" || arg == "--expires" ||
                    arg == "--confirm") &&
                   i + 1 < argc) {
            args[arg.substr(2)] = argv[++i];
        } else {
            std::cerr << "ostrel-ssh: unknown argument " << arg << "\n";
            return 2;
        }
    }
    args["json"] = json;
    const bool web = args.value("platform", "") == "web";
    if (web) {
        if (!args.contains("expires")) {
            std::cerr << "ostrel-ssh: devices: --expires is required for web\n";
            return 2;
        }
        args["device_id"] = freshDeviceId();
    }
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
    if (web) {
        const std::string id = args["device_id"].get<std::string>();
        std::ofstream(home() + "/.ssh/authorized_keys", std::ios::app)
            << args["key"].get<std::string>() << " ostrel-ssh-web:" << id << "\n";
        const bool confirmed = args.contains("confirm") && knob(knobs, "devices_unconfirmed") != "1";
        std::cout << nlohmann::ordered_json{{"ok", true}, {"device_id", id}, {"confirmed", confirmed}}
                         .dump()
                  << "\n";
        return 0;
    }
    std::ofstream(home() + "/.ssh/authorized_keys", std::ios::app)
        << args["key"].get<std::string>() << " ostrel-ssh-agent\n";
    std::cout << nlohmann::ordered_json{{"ok", true}, {"device_id", "dev-1"}}.dump() << "\n";
    return 0;
}

// `ostrel-ssh revoke ID`: records the call as a line in ~/.ostrel-standin/revoked and drops
// the authorized_keys line of that browser key. Prints nothing useful; exits 0.
int runRevoke(int argc, char** argv) {
    const std::string id = argc > 2 ? argv[2] : "";
    ::mkdir(stateDir().c_str(), 0700);
    std::ofstream(stateDir() + "/revoked", std::ios::app) << id << "\n";
    const std::string path = home() + "/.ssh/authorized_keys";
    std::ifstream in(path);
    if (!in || id.empty()) return 0;
    std::string kept;
    std::string line;
    const std::string tag = " ostrel-ssh-web:" + id;
    while (std::getline(in, line))
        if (!line.ends_with(tag)) kept += line + "\n";
    in.close();
    std::ofstream(path, std::ios::trunc) << kept;
    return 0;
}

}  // namespace standin
