#include <cstdlib>
#include <fstream>

#include "standin.h"

namespace standin {

std::string home() {
    const char* value = std::getenv("HOME");
    return value ? value : "/tmp";
}

std::string stateDir() {
    return home() + "/.ostrel-standin";
}
std::string socketPath() {
    return stateDir() + "/daemon.sock";
}
std::string pidPath() {
    return stateDir() + "/daemon.pid";
}

std::map<std::string, std::string> readKnobs() {
    std::map<std::string, std::string> knobs;
    std::ifstream file(stateDir() + "/knobs");
    std::string line;
    while (std::getline(file, line)) {
        // Splits at the first '=': "a=b=c" sets a to "b=c". Lines without one are skipped.
        const auto equals = line.find('=');
        if (equals != std::string::npos) knobs[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return knobs;
}

std::string knob(const std::map<std::string, std::string>& knobs, const std::string& key,
                 const std::string& fallback) {
    auto it = knobs.find(key);
    return it == knobs.end() ? fallback : it->second;
}

}  // namespace standin
