/*
 * Puts a DeviceKeySender behind the DeviceSend interface: calls are forwarded, row states
 * translated and row changes emitted again. makeKeySenderSend() builds the sender from the offer,
 * its secrets, this device's label and the relay address in the settings, with two callbacks that
 * reach back into the AppState.
 */
#include "ui/link/key_sender_send.h"

#include "app/app_state.h"
#include "core/devicekeys/device_key_sender.h"
#include "core/relay/relay_box.h"
#include "ostrel_core/device_offer.h"
#include "ostrel_core/link_crypto.h"
#include "ui/link/device_link_flow.h"

namespace ostrel {

namespace {

SendRowStatus rowStatus(LinkStatus status) {
    switch (status) {
        case LinkStatus::idle: return SendRowStatus::idle;
        case LinkStatus::working: return SendRowStatus::working;
        case LinkStatus::ok: return SendRowStatus::ok;
        case LinkStatus::failed: return SendRowStatus::failed;
    }
    // Reached when the value matches no case; such a row counts as idle.
    return SendRowStatus::idle;
}

class KeySenderSend : public DeviceSend {
public:
    explicit KeySenderSend(std::unique_ptr<DeviceKeySender> sender) : sender_(std::move(sender)) {
        // Signal to signal: whoever listens to the interface hears the sender's changes without
        // knowing the sender.
        connect(sender_.get(), &DeviceKeySender::rowChanged, this, &DeviceSend::rowChanged);
    }
    Task<QString> send(std::vector<HostPtr> chosen) override { return sender_->send(std::move(chosen)); }
    SendRowStatus status(const QString& hostId) const override {
        return rowStatus(sender_->status(hostId));
    }
    QString failure(const QString& hostId) const override { return sender_->failure(hostId); }

private:
    std::unique_ptr<DeviceKeySender> sender_;
};

}  // namespace

std::shared_ptr<DeviceSend> makeKeySenderSend(AppState& state, const DeviceOffer& offer,
                                              const LinkSecrets& secrets) {
    // The callbacks keep this bare pointer, so the state has to outlive every call the sender
    // makes to them.
    AppState* owner = &state;
    auto sender = std::make_unique<DeviceKeySender>(
        offer, secrets, linkDeviceLabel(), RelayBox(state.settings().values().relayUrl),
        [owner](HostPtr host) { return owner->openClient(std::move(host)); },
        [owner](const Host& host) { return owner->jumpChain(host); });
    return std::make_shared<KeySenderSend>(std::move(sender));
}

}  // namespace ostrel
