#pragma once

// "Bridge for a browser": runs the bridge of a grant this device carries itself while the
// screen is shown, keeps the display awake meanwhile, and shows whether the relay connection
// stands and how many browser connections pass.

#include <QPointer>

#include "core/async/task.h"
#include "core/web/web_grant.h"
#include "ui/kit/navigator.h"

class QLabel;
class QPushButton;

namespace ostrel {

class AppState;
class BridgeLinkLabel;
class BusyIndicator;
class WebBridge;

class BridgeScreen : public Page {
    Q_OBJECT

public:
    BridgeScreen(AppState& state, WebGrant grant, QWidget* parent = nullptr);
    ~BridgeScreen() override;

    const WebBridge& bridge() const { return *bridge_; }

private:
    void refresh();
    void disconnectClicked();
    // Ends the grant (relay, keys, stored list) once, whoever asks first.
    Task<bool> endOnce();

    AppState& state_;
    WebGrant grant_;
    WebBridge* bridge_ = nullptr;
    Task<void> running_;
    bool grantEnded_ = false;

    BridgeLinkLabel* linkIcon_ = nullptr;
    QLabel* stateText_ = nullptr;
    QPushButton* disconnect_ = nullptr;
    BusyIndicator* ending_ = nullptr;
};

}  // namespace ostrel
