/*
 * Reads the known-answer vectors once, on the first call, and hands the same parsed object to
 * every later caller in the process.
 */
#include "link/vectors.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace ostrel::test {

const nlohmann::ordered_json& linkVectors() {
    static const nlohmann::ordered_json vectors = [] {
        std::ifstream file(OSTREL_LINK_VECTORS);
        if (!file) throw std::runtime_error("cannot read " OSTREL_LINK_VECTORS);
        std::stringstream text;
        text << file.rdbuf();
        return nlohmann::ordered_json::parse(text.str());
    }();
    return vectors;
}

Bytes fromHex(const std::string& hex) {
    Bytes out;
    // An odd last digit is dropped: "abc" gives the single byte 0xAB.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

}  // namespace ostrel::test
