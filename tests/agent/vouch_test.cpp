// The agent vouching for a browser to the relay: the one-time code goes to the relay from the
// server's own connection, over TLS checked against the relay's certificate, and the answer
// says whether the relay took it.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <ctime>
#include <thread>

#include "agent/agent_fixture.h"
#include "agent/https_client.h"
#include "agent/relay_vouch.h"
#include "ostrel_core/bytes.h"
#include "support/relay/relay_standin.h"

namespace ostrel::agent::test {
namespace {

nlohmann::json lastJson(const std::string& output) {
    const std::size_t start = output.rfind("\n{", output.size() - 2);
    return nlohmann::json::parse(output.substr(start == std::string::npos ? 0 : start + 1), nullptr, false);
}

// Runs the agent while the event loop serves the relay stand-in.
std::pair<int, std::string> runServing(const AgentHome& home, const std::vector<std::string>& args) {
    std::pair<int, std::string> result;
    std::atomic<bool> done = false;
    std::thread agent([&] {
        result = home.run(args);
        done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    agent.join();
    return result;
}

std::vector<std::string> webAdd(const std::string& confirm, const std::string& platform = "web") {
    return {"devices", "add", "--json", "--key", newKey(), "--name", "Firefox", "--platform", platform,
            "--expires", std::to_string(std::time(nullptr) + 3600), "--confirm", confirm};
}

int confirmations(const ostrel::test::RelayStandIn& relay) {
    int count = 0;
    for (const auto& request : relay.requests()) count += request.path.endsWith("/confirm");
    return count;
}

TEST(AgentVouch, HttpsUrls) {
    struct Case {
        const char* url;
        bool ok;
        const char* host;
        const char* port;
        const char* path;
    };
    for (const Case& c : {
             Case{"https://relay.example.org/ostrel-relay/", true, "relay.example.org", "443", "/ostrel-relay"},
             Case{"https://127.0.0.1:8443", true, "127.0.0.1", "8443", ""},
             Case{"https://[::1]:9/x", true, "::1", "9", "/x"},
             Case{"http://relay.example.org/", false, "", "", ""},
             Case{"https://user@relay.example.org/", false, "", "", ""},
             Case{"https://relay.example.org/a?b", false, "", "", ""},
             Case{"https://relay.example.org:99999/", false, "", "", ""},
             Case{"https://relay.example.org:/", false, "", "", ""},
             Case{"https:///path", false, "", "", ""},
             Case{"https://[::1/x", false, "", "", ""},
         }) {
        SCOPED_TRACE(c.url);
        const auto url = parseHttpsUrl(c.url);
        ASSERT_EQ(url.has_value(), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(url->host, c.host);
        EXPECT_EQ(url->port, c.port);
        EXPECT_EQ(url->path, c.path);
    }
}

TEST(AgentVouch, CodeReachesTheRelayOnlyOverCheckedTls) {
    ostrel::test::RelayStandIn relay;
    relay.start();
    AgentHome home;
    const std::string ca = home.path() + "/relay-ca.pem";
    writeFile(ca, relay.caCertificate().toPem().toStdString());
    const std::string relayLine = "relay = " + relay.baseUrl().toStdString() + "\n";

    // Trusted: the relay takes the code, and the agent says so.
    home.writeConfig(relayLine + "relay_ca = " + ca + "\n");
    auto [status, out] = runServing(home, webAdd("BoxBoxBoxBoxBoxBoxBoxA.code-1_A"));
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(lastJson(out)["confirmed"], true) << out;
    ASSERT_EQ(confirmations(relay), 1);
    const auto& request = relay.requests().back();
    EXPECT_TRUE(request.path.endsWith("/v1/web/BoxBoxBoxBoxBoxBoxBoxA/confirm")) << request.path.toStdString();
    EXPECT_EQ(nlohmann::json::parse(request.body.toStdString())["code"], "code-1_A");

    // Only browser keys are vouched for.
    std::tie(status, out) = runServing(home, webAdd("BoxBoxBoxBoxBoxBoxBoxA.code-2", "linux"));
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(lastJson(out)["confirmed"], false);
    EXPECT_EQ(confirmations(relay), 1);

    // The relay's certificate is not trusted without its root: no code is sent; the key is
    // added all the same and the app decides.
    home.writeConfig(relayLine);
    std::tie(status, out) = runServing(home, webAdd("BoxBoxBoxBoxBoxBoxBoxA.code-3"));
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(lastJson(out)["ok"], true);
    EXPECT_EQ(lastJson(out)["confirmed"], false);
    EXPECT_EQ(confirmations(relay), 1);

    // Nothing listening, and a relay URL that is not https.
    for (const std::string& url : {std::string("https://127.0.0.1:1/ostrel-relay"),
                                   "http://127.0.0.1:" + std::to_string(relay.port()) + "/ostrel-relay"}) {
        home.writeConfig("relay = " + url + "\nrelay_ca = " + ca + "\n");
        std::tie(status, out) = runServing(home, webAdd("BoxBoxBoxBoxBoxBoxBoxA.code-4"));
        EXPECT_EQ(status, 0) << out;
        EXPECT_EQ(lastJson(out)["confirmed"], false) << url;
    }
    EXPECT_EQ(confirmations(relay), 1);
}

}  // namespace
}  // namespace ostrel::agent::test
