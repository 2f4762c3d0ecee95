#pragma once

// A relay stand-in whose authority the app trusts, a grant registered with it, and a fake
// clock for the bridge's waits and time limits.

#include <gtest/gtest.h>

#include <QFile>
#include <QString>
#include <vector>

#include "core/relay/app_http.h"
#include "core/relay/relay_box.h"
#include "core/web/web_grant.h"
#include "ostrel_core/link_crypto.h"
#include "support/fake_clock.h"
#include "support/relay/relay_standin.h"
#include "support/test_support.h"

namespace ostrel::test {

class WebBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        relay.start();
        addTestTrustRoot(relay.caCertificate());
    }

    // A phone grant for `targets`, registered with the relay, ending `lifetime` from now on
    // the bridge's clock.
    WebGrant grantFor(std::vector<WebTarget> targets,
                      std::chrono::seconds lifetime = std::chrono::hours(1)) {
        WebGrant grant;
        grant.box = QString::fromStdString(b64url(randomBytes(16)));
        grant.auth = QString::fromStdString(b64url(randomBytes(32)));
        grant.name = QStringLiteral("Firefox on the desk");
        grant.until = std::chrono::duration_cast<std::chrono::seconds>(
                          (clock.wallNow() + lifetime).time_since_epoch())
                          .count();
        grant.transport = WebTransport::phone;
        grant.targets = std::move(targets);
        Json body = Json::object();
        body["auth"] = grant.auth.toStdString();
        body["until"] = grant.until;
        body["mode"] = "phone";
        body["targets"] = Json::array();
        for (const WebTarget& t : grant.targets)
            body["targets"].push_back(Json{{"h", t.h.toStdString()}, {"p", t.p}, {"c", "-"}});
        const RelayBox client(relay.baseUrl(), clientClock);
        auto put = client.send("PUT", QStringLiteral("/v1/web/") + grant.box, std::nullopt,
                               std::move(body), QStringLiteral("test"));
        EXPECT_EQ(waitFor(put).status, 200);
        return grant;
    }

    FakeClock relayClock;
    FakeClock clientClock;
    FakeClock clock;  // the bridge's
    RelayStandIn relay{relayClock};
};

// Connections from this process to 127.0.0.1:`port` whose connect is still pending.
inline int pendingConnects(int port) {
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly)) return -1;
    const QString remote = QStringLiteral("0100007F:%1").arg(port, 4, 16, QLatin1Char('0')).toUpper();
    int count = 0;
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // sl local remote state …; 02 is SYN_SENT
        if (fields.size() > 3 && QString::fromLatin1(fields[2]) == remote && fields[3] == "02") ++count;
    }
    return count;
}

}  // namespace ostrel::test
