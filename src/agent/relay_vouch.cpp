/*
 * Splits a "<box>.<code>" confirmation at its first dot and posts the code as JSON to that box's
 * confirm path on the configured relay; the box itself travels only in the path.
 */
#include "agent/relay_vouch.h"

#include <nlohmann/json.hpp>

#include "agent/https_client.h"
#include "ostrel_core/relay_contract.h"

namespace ostrel::agent {

bool vouchForBrowser(const AgentConfig& config, std::string_view confirmation) {
    // Later dots stay in the code: "b1.x.y" gives box "b1" and code "x.y".
    const std::size_t dot = confirmation.find('.');
    if (dot == std::string_view::npos) return false;
    const auto url = parseHttpsUrl(config.relayUrl);
    if (!url) return false;
    const std::string box(confirmation.substr(0, dot));
    const std::string body = nlohmann::json{{"code", std::string(confirmation.substr(dot + 1))}}.dump();
    const auto status = httpsPostJson(*url, url->path + relay::webConfirmPath(box), body, config.relayCaFile,
                                      std::chrono::seconds(10));
    return status && (*status == 200 || *status == 204);
}

}  // namespace ostrel::agent
