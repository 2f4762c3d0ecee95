#pragma once

// Sending servers to a new device: put its key on each chosen server, one at a time, then
// seal the servers that took it for the device and leave them in its relay mailbox.

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "core/async/clock.h"
#include "core/async/task.h"
#include "core/model/host.h"
#include "core/relay/relay_box.h"
#include "core/ssh/ssh_client.h"
#include "ostrel_core/device_offer.h"
#include "ostrel_core/link_crypto.h"

namespace ostrel {

// The state of one server in the sending list.
enum class LinkStatus { idle, working, ok, failed };

struct DeviceKeySendState;

class DeviceKeySender : public QObject {
    Q_OBJECT

public:
    // An authenticated connection to a host (through its jump hosts); the sender closes it.
    using OpenClient = std::function<Task<std::shared_ptr<SshClient>>(HostPtr)>;
    // A host's jump hosts, nearest first.
    using JumpChain = std::function<std::vector<HostPtr>(const Host&)>;

    // `fromLabel` is this device's label as the new device will show it.
    DeviceKeySender(DeviceOffer offer, LinkSecrets secrets, QString fromLabel, RelayBox box,
                    OpenClient openClient, JumpChain jumpChain, Clock& clock = Clock::system());
    ~DeviceKeySender() override;

    // Installs on each chosen host in linkSendOrder, then seals and puts the payload; gives the
    // result text. The work goes on (without signals) if the sender is destroyed meanwhile.
    Task<QString> send(std::vector<HostPtr> chosen);

    LinkStatus status(const QString& hostId) const;
    // The row's failure text; empty unless it failed.
    QString failure(const QString& hostId) const;

Q_SIGNALS:
    void rowChanged(const QString& hostId);

private:
    std::shared_ptr<DeviceKeySendState> shared_;
};

}  // namespace ostrel
