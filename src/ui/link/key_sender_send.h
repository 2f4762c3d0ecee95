#pragma once

// The app's own send action: the device key sender over the state's servers and connections.

#include <memory>

#include "ui/link/device_send.h"

namespace ostrel {

std::shared_ptr<DeviceSend> makeKeySenderSend(AppState& state, const DeviceOffer& offer,
                                              const LinkSecrets& secrets);

}  // namespace ostrel
