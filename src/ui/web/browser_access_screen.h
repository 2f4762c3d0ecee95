#pragma once

// "Browser access": a browser's code was scanned or typed. The user picks the servers, how
// long, whether it may only watch and how its traffic travels, and lets it in.

#include <QMap>
#include <QPointer>
#include <QSet>
#include <memory>
#include <optional>

#include "core/async/task.h"
#include "core/model/host.h"
#include "core/web/web_grant.h"
#include "core/web/web_let_in.h"
#include "ostrel_core/device_offer.h"
#include "ostrel_core/link_crypto.h"
#include "ui/kit/navigator.h"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace ostrel {

class AppState;
class FloatingAction;
class ListTile;
class SegmentedButton;
class Switch;

class BrowserAccessScreen : public Page {
    Q_OBJECT

public:
    // `external`: the code came from a link opened outside the app.
    BrowserAccessScreen(AppState& state, DeviceOffer offer, LinkSecrets secrets, bool external,
                        QWidget* parent = nullptr);

    // The servers a browser can be let in to, in the order of the saved servers.
    const std::vector<HostPtr>& hosts() const { return hosts_; }
    bool isChosen(const QString& hostId) const { return chosen_.contains(hostId); }
    bool isSending() const { return sending_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    struct Row {
        ListTile* tile = nullptr;
        QCheckBox* box = nullptr;
        QLabel* failure = nullptr;
    };

    QWidget* transportTile(const QString& title, const QString& text, WebTransport transport);
    void addRow(const HostPtr& host);
    void refreshRow(const HostPtr& host);
    void refreshChoices();
    void refreshButton();
    void clicked();
    Task<void> letIn();

    AppState& state_;
    DeviceOffer offer_;
    bool external_;
    std::shared_ptr<WebLetIn> flow_;
    std::vector<HostPtr> hosts_;
    QSet<QString> chosen_;
    int hours_ = 4;
    bool view_ = false;
    WebTransport transport_ = WebTransport::relay;
    bool sending_ = false;
    bool begun_ = false;
    std::optional<QString> result_;
    std::optional<WebGrant> grant_;

    SegmentedButton* hoursChoice_ = nullptr;
    Switch* viewSwitch_ = nullptr;
    QWidget* viewTile_ = nullptr;
    QButtonGroup* transports_ = nullptr;
    QMap<QString, Row> rows_;
    QLabel* resultText_ = nullptr;
    FloatingAction* fab_ = nullptr;
    QPushButton* button_ = nullptr;
};

}  // namespace ostrel
