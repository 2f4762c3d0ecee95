// Pairing behind NAT: which addresses count as reachable from outside, and the public address
// as the relay sees this server.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <thread>

#include "agent/agent_fixture.h"
#include "agent/public_address.h"
#include "support/relay/relay_standin.h"

namespace ostrel::agent::test {
namespace {

TEST(AgentPublicAddress, OnlyGlobalUnicastCounts) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {"10.1.2.3", false},        {"172.16.0.1", false},   {"172.31.255.255", false}, {"172.32.0.1", true},
        {"192.168.1.10", false},    {"100.64.0.1", false},   {"100.127.255.254", false}, {"100.128.0.1", true},
        {"127.0.0.1", false},       {"169.254.3.4", false},  {"0.0.0.0", false},        {"192.0.2.7", false},
        {"198.18.0.1", false},      {"224.0.0.1", false},    {"255.255.255.255", false}, {"203.0.113.9", false},
        {"8.8.8.8", true},          {"93.184.216.34", true}, {"::1", false},            {"fe80::1", false},
        {"fd00::1", false},         {"2001:db8::1", false},  {"2a00:1450::1", true},    {"::ffff:8.8.8.8", false},
        {"not an address", false},  {"", false},
    };
    for (const auto& [address, isPublic] : cases) EXPECT_EQ(isPublicAddress(address), isPublic) << address;
    EXPECT_TRUE(behindNat({"192.168.1.10", "fd00::1"}));
    // One public address is enough to count as reachable, even next to a private one.
    EXPECT_FALSE(behindNat({"192.168.1.10", "2a00:1450::1"}));
}

// Asks the relay from another thread while this one serves the stand-in.
std::optional<std::string> askServing(const AgentConfig& config) {
    std::optional<std::string> result;
    std::atomic<bool> done = false;
    std::thread asker([&] {
        result = publicAddressFromRelay(config);
        done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    asker.join();
    return result;
}

TEST(AgentPublicAddress, TheRelayTellsTheAddressOnlyOverCheckedTls) {
    ostrel::test::RelayStandIn relay;
    relay.start();
    AgentHome home;
    const std::string ca = home.path() + "/relay-ca.pem";
    writeFile(ca, relay.caCertificate().toPem().toStdString());

    AgentConfig config;
    config.relayUrl = relay.baseUrl().toStdString();
    config.relayCaFile = ca;
    EXPECT_EQ(askServing(config), std::optional<std::string>("127.0.0.1"));
    // Not trusted without its root; nothing listening; not https.
    config.relayCaFile.clear();
    EXPECT_EQ(askServing(config), std::nullopt);
    config.relayCaFile = ca;
    config.relayUrl = "https://127.0.0.1:1/ostrel-relay";
    EXPECT_EQ(askServing(config), std::nullopt);
    config.relayUrl = "http://127.0.0.1:" + std::to_string(relay.port()) + "/ostrel-relay";
    EXPECT_EQ(askServing(config), std::nullopt);
}

}  // namespace
}  // namespace ostrel::agent::test
