#include "agent/public_address.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "agent/https_client.h"
#include "ostrel_core/relay_contract.h"

namespace ostrel::agent {

namespace {

constexpr auto kRelayLimit = std::chrono::seconds(5);
constexpr std::size_t kMaxAnswer = 4096;

struct Range {
    std::uint32_t network;
    int bits;
};

// IPv4 ranges nobody outside reaches this server at (RFC 6890 and neighbours).
constexpr std::array<Range, 14> kNotPublic4 = {{
    {0x00000000, 8},   // "this" network
    {0x0A000000, 8},   // private
    {0x64400000, 10},  // shared address space (carrier-grade NAT)
    {0x7F000000, 8},   // loopback
    {0xA9FE0000, 16},  // link-local
    {0xAC100000, 12},  // private
    {0xC0000000, 24},  // IETF protocol assignments
    {0xC0000200, 24},  // documentation
    {0xC0A80000, 16},  // private
    {0xC6120000, 15},  // benchmarking
    {0xC6336400, 24},  // documentation
    {0xCB007100, 24},  // documentation
    {0xE0000000, 4},   // multicast
    {0xF0000000, 4},   // reserved and broadcast
}};

bool inRange(std::uint32_t address, const Range& range) {
    const std::uint32_t mask = range.bits == 0 ? 0 : ~std::uint32_t{0} << (32 - range.bits);
    return (address & mask) == range.network;
}

}  // namespace

bool isPublicAddress(std::string_view text) {
    const std::string address(text);
    in_addr v4{};
    if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) {
        const std::uint32_t value = ntohl(v4.s_addr);
        return std::none_of(kNotPublic4.begin(), kNotPublic4.end(), [&](const Range& r) { return inRange(value, r); });
    }
    in6_addr v6{};
    if (::inet_pton(AF_INET6, address.c_str(), &v6) != 1) return false;
    const std::uint8_t* b = v6.s6_addr;
    // Only global unicast (2000::/3) reaches the internet; of it, not documentation (2001:db8::/32).
    if ((b[0] & 0xE0) != 0x20) return false;
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0D && b[3] == 0xB8) return false;
    return true;
}

bool behindNat(const std::vector<std::string>& addresses) {
    return std::none_of(addresses.begin(), addresses.end(), [](const std::string& a) { return isPublicAddress(a); });
}

std::optional<std::string> publicAddressFromRelay(const AgentConfig& config) {
    const auto url = parseHttpsUrl(config.relayUrl);
    if (!url) return std::nullopt;
    const HttpsAnswer answer = httpsGet(*url, url->path + std::string(relay::kCallerAddressPath),
                                        config.relayCaFile, kRelayLimit, kMaxAnswer);
    if (answer.status != 200) return std::nullopt;
    const auto json = nlohmann::json::parse(answer.body, nullptr, false);
    if (!json.is_object()) return std::nullopt;
    const auto ip = json.find("ip");
    if (ip == json.end() || !ip->is_string()) return std::nullopt;
    // Only an address in the proper form is shown: the relay's text goes to a terminal.
    const std::string text = ip->get<std::string>();
    in6_addr any{};
    if (text.size() > 45 || (::inet_pton(AF_INET, text.c_str(), &any) != 1 && ::inet_pton(AF_INET6, text.c_str(), &any) != 1))
        return std::nullopt;
    return text;
}

}  // namespace ostrel::agent
