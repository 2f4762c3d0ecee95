#pragma once

// The receiving device's side of one link attempt: a fresh code and key pair, the mailbox
// it registers with its sealed offer, and the servers that arrive in it.

#include <QString>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async/task.h"
#include "core/model/host.h"
#include "core/relay/relay_box.h"
#include "core/util/json.h"
#include "ostrel_core/device_offer.h"
#include "ostrel_core/link_crypto.h"

namespace ostrel {

// What a link brought: the sender's label (cleaned; "device" when it gave none) and the new
// hosts in payload order, their jump links already pointing at each other.
struct ReceivedLink {
    QString from;
    std::vector<HostPtr> hosts;
};

class LinkWindow {
public:
    static constexpr std::int64_t kOfferSeconds = 300;
    // Servers in one payload; a payload with more is refused.
    static constexpr std::size_t kMaxServers = 1000;

    // `deviceLabel` is this device's name as the sender will see it; `deviceKeyLine` its
    // authorized_keys line (only the key type and key are kept). The offer runs out
    // kOfferSeconds after `now`.
    LinkWindow(const QString& deviceLabel, const QString& deviceKeyLine,
               DeviceOffer::Clock::time_point now = DeviceOffer::Clock::now());

    const LinkSecrets& secrets() const { return state_->secrets; }
    const LinkKeyPair& keyPair() const { return state_->keyPair; }
    const std::string& readToken() const { return state_->readToken; }
    const QString& name() const { return name_; }
    const DeviceOffer& offer() const { return state_->offer; }

    // Registers the mailbox with the sealed offer.
    Task<void> open(const RelayBox& box) const;
    // The link once its envelope is in the mailbox, nullopt before. The call keeps what it
    // needs: the window may be dropped while it runs.
    Task<std::optional<ReceivedLink>> receive(const RelayBox& box) const;
    // Deletes the mailbox (the user left, or asked for a new code); never fails.
    Task<void> cancel(const RelayBox& box) const;

    // The hosts of an opened payload. DeviceLinkError badPayload for anything of the wrong
    // type or too many servers; hostFromLink's errors pass through.
    static ReceivedLink parsePayload(const ParsedJson& payload);

private:
    struct State {
        LinkSecrets secrets;
        LinkKeyPair keyPair;
        std::string readToken;
        DeviceOffer offer;
    };
    QString name_;
    std::shared_ptr<const State> state_;
};

}  // namespace ostrel
