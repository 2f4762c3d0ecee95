#pragma once

// The link screens' tests: the main window on a fresh state whose relay is the stand-in,
// and what the other device does.

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>

#include "app/app_state.h"
#include "core/link/host_link.h"
#include "core/relay/app_http.h"
#include "core/relay/relay_box.h"
#include "ostrel_core/device_offer.h"
#include "ostrel_core/link_crypto.h"
#include "support/gui_support.h"
#include "support/relay/relay_standin.h"
#include "ui/kit/navigator.h"
#include "ui/kit/snack_bar.h"
#include "ui/ostrel_app.h"

namespace ostrel::test {

class LinkUiTest : public ::testing::Test {
protected:
    void SetUp() override {
        relay.start();
        addTestTrustRoot(relay.caCertificate());
        useRelay(*app.state);
    }

    void useRelay(AppState& state) {
        const QString url = relay.baseUrl();
        waitFor(state.settings().update([url](SettingsValues& v) { v.relayUrl = url; }));
    }

    AppState& state() { return *app.state; }
    QWidget& window() { return *app.window; }
    Navigator& navigator() { return *app.window->navigator(); }

    QString snackText() {
        // A replaced bar may linger, hidden, until it is deleted.
        for (SnackBar* bar : app.window->findChildren<SnackBar*>())
            if (bar->isVisible()) return bar->text();
        return {};
    }

    RelayStandIn relay;
    ShownApp app{QSize(900, 760)};
};

// The other device: puts servers for the offer behind `code` into its mailbox.
inline void sendServers(const RelayBox& box, const std::string& code,
                        const std::vector<HostPtr>& hosts, const std::string& from) {
    const LinkSecrets secrets(code);
    const DeviceOffer offer = DeviceOffer::open(secrets, waitFor(box.offer(secrets)));
    Json payload = Json::object();
    payload["v"] = 1;
    payload["from"] = from;
    Json servers = Json::array();
    for (const HostPtr& host : hosts) servers.push_back(hostToLink(*host));
    payload["servers"] = std::move(servers);
    waitFor(box.put(secrets, encryptForDevice(offer, secrets, payload)));
}

inline HostPtr pinnedHost(const QString& name, SessionMode mode = SessionMode::plain,
                          const HostPtr& jump = nullptr) {
    HostPtr host = makeHost(name, QStringLiteral("ops"), name + QStringLiteral(".example"), mode);
    host->fingerprint = QStringLiteral("SHA256:") + QString(43, QLatin1Char('a'));
    if (jump) host->jumpHostId = jump->id;
    return host;
}

// The file chooser, once it shows: the path typed into its name field and Enter pressed.
inline void pickInFileChooser(const QString& path) {
    QFileDialog* chooser = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && dialog->isVisible())
                chooser = dialog;
        return chooser != nullptr;
    }));
    auto* name = chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    replaceText(name, path);
    pressKey(Qt::Key_Return);
    settle();
}

}  // namespace ostrel::test
