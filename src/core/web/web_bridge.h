#pragma once

// For a grant this device carries itself: the control socket to the relay, on which the
// relay announces browser streams, and for each stream a TCP connection to one of the
// grant's own targets, bytes passed through both ways. Only the grant's targets are ever
// connected to, by index; the relay never names a host or port.

#include <QObject>
#include <QString>
#include <memory>

#include "core/async/clock.h"
#include "core/async/task.h"
#include "core/web/web_grant.h"

namespace ostrel {

struct WebBridgeState;

class WebBridge : public QObject {
    Q_OBJECT

public:
    WebBridge(WebGrant grant, QString relayUrl, Clock& clock = Clock::system(),
              QObject* parent = nullptr);
    ~WebBridge() override;

    // Runs until stop(), the relay ending the grant (4403/4404) or the grant's `until`.
    Task<void> run();
    // Immediate: closes the control socket and every stream.
    void stop();

    bool connected() const;  // the control socket stands
    int streams() const;
    bool ended() const;      // the relay ended the grant

Q_SIGNALS:
    // The control connection came or went, or a stream opened or closed.
    void changed();

private:
    std::shared_ptr<WebBridgeState> state_;
};

}  // namespace ostrel
