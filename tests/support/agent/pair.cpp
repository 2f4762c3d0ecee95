#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "standin.h"

namespace standin {

namespace {

// The agent prints a line or two of its own before the answer; the app reads the last line.
void answer(const nlohmann::ordered_json& reply) {
    std::cout << "ostrel-ssh: pairing request received\n" << reply.dump() << "\n";
    std::cout.flush();
}

void refuse(const std::string& error) {
    answer({{"ok", false}, {"error", error}});
}

// Adds `key` to the keys file and takes out every line of this pairing's own key.
bool installKey(const std::string& keysFile, const std::string& id, const std::string& key) {
    std::ifstream in(keysFile);
    std::vector<std::string> kept;
    std::string line;
    const std::string marker = " pair " + id + " ";
    while (std::getline(in, line))
        if (line.find(marker) == std::string::npos) kept.push_back(line);
    in.close();
    kept.push_back(key);
    const std::string temporary = keysFile + ".pairing";
    {
        std::ofstream out(temporary, std::ios::trunc);
        for (const std::string& k : kept) out << k << "\n";
        if (!out) return false;
    }
    return ::rename(temporary.c_str(), keysFile.c_str()) == 0;
}

}  // namespace

// The forced command of a one-time pairing key: `ostrel-ssh pair ID KEYS_FILE`. Reads the
// app's JSON request, installs its device key, retires the pairing key and answers.
int runPair(const std::string& id, const std::string& keysFile) {
    std::string request;
    char buffer[4096];
    while (request.size() < 65536) {
        std::cin.read(buffer, sizeof buffer);
        if (std::cin.gcount() <= 0) break;
        request.append(buffer, static_cast<size_t>(std::cin.gcount()));
    }
    ::mkdir(stateDir().c_str(), 0700);
    std::ofstream(stateDir() + "/pair-request-" + id + ".json", std::ios::trunc) << request;

    const auto knobs = readKnobs();
    if (knob(knobs, "pair_hang") == "1") {
        // Answers nothing until the app gives up and its channel goes.
        for (int i = 0; i < 600; ++i) {
            pollfd out{1, 0, 0};
            if (::poll(&out, 1, 100) > 0 && (out.revents & (POLLERR | POLLHUP))) break;
        }
        return 1;
    }
    if (const std::string output = knob(knobs, "pair_output"); !output.empty()) {
        std::cout << output << "\n";
        return 0;
    }
    if (const std::string error = knob(knobs, "pair_error"); !error.empty()) {
        refuse(error);
        return 0;
    }

    const nlohmann::json parsed = nlohmann::json::parse(request, nullptr, false);
    const bool wellFormed = parsed.is_object() && parsed.value("v", 0) == 1 &&
                            parsed.contains("pubkey") && parsed["pubkey"].is_string() &&
                            parsed["pubkey"].get<std::string>().rfind("ssh-ed25519 ", 0) == 0 &&
                            parsed["pubkey"].get<std::string>().find('\n') == std::string::npos;
    if (!wellFormed) {
        refuse("bad request");
        return 0;
    }
    if (!installKey(keysFile, id, parsed["pubkey"].get<std::string>())) {
        refuse("could not install key");
        return 0;
    }
    nlohmann::ordered_json reply = {{"ok", true}};
    if (const std::string user = knob(knobs, "pair_user"); !user.empty()) reply["user"] = user;
    answer(reply);
    return 0;
}

}  // namespace standin
