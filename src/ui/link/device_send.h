#pragma once

// What the send-to-device screen needs of the send action: run it for the chosen servers,
// and each server's row state while it runs. The screen draws from this alone, so it can be
// shown in every state without a live sender behind it.

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "core/async/task.h"
#include "core/model/host.h"

namespace ostrel {

class AppState;
class DeviceOffer;
class LinkSecrets;

enum class SendRowStatus { idle, working, ok, failed };

class DeviceSend : public QObject {
    Q_OBJECT

public:
    // Installs the key on the chosen servers and delivers those that took it; gives the
    // result text. Runs on even when the screen goes.
    virtual Task<QString> send(std::vector<HostPtr> chosen) = 0;
    virtual SendRowStatus status(const QString& hostId) const = 0;
    // Why the row failed; empty unless it did.
    virtual QString failure(const QString& hostId) const = 0;

Q_SIGNALS:
    void rowChanged(const QString& hostId);
};

// Makes the send action for one offer. `fromLabel` is this device's label as the new device
// will see it.
using MakeDeviceSend = std::function<std::shared_ptr<DeviceSend>(
    AppState& state, const DeviceOffer& offer, const LinkSecrets& secrets)>;

}  // namespace ostrel
