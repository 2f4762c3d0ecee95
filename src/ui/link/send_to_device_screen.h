#pragma once

// "Send servers to another device": the servers this device can send to a new one, each
// with a check box, and the button that installs the new device's key on the chosen ones
// and sends them.

#include <QMap>
#include <QPointer>
#include <memory>

#include "core/async/task.h"
#include "core/model/host.h"
#include "ostrel_core/device_offer.h"
#include "ui/kit/navigator.h"
#include "ui/link/device_send.h"
#include "ui/link/send_choice.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace ostrel {

class AppState;
class FloatingAction;
class ListTile;

class SendToDeviceScreen : public Page {
    Q_OBJECT

public:
    // `external`: the offer came from a link opened outside the app.
    SendToDeviceScreen(AppState& state, DeviceOffer offer, bool external,
                       std::shared_ptr<DeviceSend> sender, QWidget* parent = nullptr);

    const SendChoice& choice() const { return choice_; }
    bool isSending() const { return sending_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    struct Row {
        ListTile* tile = nullptr;
        QCheckBox* box = nullptr;
        QLabel* note = nullptr;
        QWidget* icon = nullptr;  // the leading widget, replaced as the status changes
    };

    void addRow(const HostPtr& host);
    void refreshRow(const HostPtr& host);
    void refreshChecks();
    void refreshButton();
    void clicked();
    Task<void> send();

    AppState& state_;
    DeviceOffer offer_;
    bool external_;
    std::shared_ptr<DeviceSend> sender_;
    SendChoice choice_;
    bool sending_ = false;
    std::optional<QString> result_;

    QVBoxLayout* rows_ = nullptr;
    QMap<QString, Row> rowWidgets_;
    QLabel* resultText_ = nullptr;
    FloatingAction* fab_ = nullptr;
    QPushButton* button_ = nullptr;
};

}  // namespace ostrel
