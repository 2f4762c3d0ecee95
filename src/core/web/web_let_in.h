#pragma once

// Letting a browser in: put its key on each chosen agent server with an expiry, register the
// grant with the relay, seal the list of servers for the browser and deliver it, and
// remember the grant. A failure after keys went on takes them off again.

#include <QObject>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "core/devicekeys/device_key_sender.h"
#include "core/model/host.h"
#include "core/web/web_access.h"
#include "core/web/web_grant.h"
#include "ostrel_core/device_offer.h"
#include "ostrel_core/link_crypto.h"

namespace ostrel {

// What the user chose on the browser-access screen.
struct WebLetInChoice {
    std::vector<HostPtr> hosts;  // in the order of the saved servers
    int hours = 4;               // 1, 4, 8 or 24
    bool view = false;
    WebTransport transport = WebTransport::relay;
};

struct WebLetInResult {
    QString text;                    // the result line the screen shows
    std::optional<WebGrant> grant;   // the grant made, when one was
};

// Hosts a browser can be let in to: agent mode, a pinned host key, no jump host.
bool usableForBrowser(const Host& host);

struct WebLetInState;

class WebLetIn : public QObject {
    Q_OBJECT

public:
    // `fromLabel` is this device's label as the browser will show it.
    WebLetIn(DeviceOffer offer, LinkSecrets secrets, QString fromLabel, WebAccessContext context);
    ~WebLetIn() override;

    // Runs the whole flow. The work goes on (without signals) if this object is destroyed.
    Task<WebLetInResult> letIn(WebLetInChoice choice);

    LinkStatus status(const QString& hostId) const;
    // The row's failure text; empty unless it failed.
    QString failure(const QString& hostId) const;

Q_SIGNALS:
    void rowChanged(const QString& hostId);

private:
    std::shared_ptr<WebLetInState> shared_;
};

}  // namespace ostrel
