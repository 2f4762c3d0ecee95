#pragma once

// A relay stand-in on loopback whose certificate authority the app's HTTP client trusts,
// and a mailbox client on a fake clock (time limits fire only when the test moves time).

#include <gtest/gtest.h>

#include <exception>
#include <string>

#include "core/relay/app_http.h"
#include "core/relay/relay_box.h"
#include "ostrel_core/link_crypto.h"
#include "support/fake_clock.h"
#include "support/relay/relay_standin.h"
#include "support/test_support.h"

namespace ostrel::test {

class RelayTest : public ::testing::Test {
protected:
    void SetUp() override {
        relay.start();
        addTestTrustRoot(relay.caCertificate());
    }

    RelayBox box(RelayLimits limits = {}) { return RelayBox(relay.baseUrl(), clientClock, limits); }

    FakeClock relayClock;   // the relay's expiry
    FakeClock clientClock;  // the client's time limits
    RelayStandIn relay{relayClock};
};

// The what() of the error a task ends with, "ok" when it succeeds.
template <class T>
std::string outcome(Task<T> task) {
    try {
        waitFor(task);
        return "ok";
    } catch (const std::exception& e) {
        return e.what();
    }
}

inline LinkSecrets freshSecrets() {
    return LinkSecrets(newLinkCode());
}

}  // namespace ostrel::test
