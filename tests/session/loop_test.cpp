// The reconnect loop with time faked: pauses, nudges, close.

#include <gtest/gtest.h>

#include "core/session/plain_session.h"
#include "core/ssh/ssh_client.h"
#include "core/ssh/ssh_errors.h"
#include "support/fake_clock.h"
#include "support/test_support.h"

using namespace ostrel;
using namespace ostrel::test;
using namespace std::chrono_literals;

namespace {

// Gives one gap fewer than there are times, and none for fewer than two: 0, 500 and 1500 ms become
// {500, 1000}.
std::vector<long> gapsMs(const std::vector<Clock::TimePoint>& times) {
    std::vector<long> gaps;
    for (std::size_t i = 1; i < times.size(); ++i)
        gaps.push_back(
            std::chrono::duration_cast<std::chrono::milliseconds>(times[i] - times[i - 1]).count());
    return gaps;
}

}  // namespace

TEST(SessionLoop, PausesGrowFromHalfASecondToTen) {
    FakeClock clock;
    std::vector<Clock::TimePoint> times;
    auto session = PlainSession::create(
        [&] {
            // Each attempt fails without fake time passing, so the gaps between these entries are
            // the pauses alone.
            times.push_back(clock.now());
            return Task<std::shared_ptr<SshClient>>::fromError(
                std::make_exception_ptr(SshSocketError(QStringLiteral("Connection refused"))));
        },
        {}, false, clock);
    std::vector<LinkState> states;
    QObject::connect(session.get(), &SessionBase::stateChanged,
                     [&](LinkState s) { states.push_back(s); });
    session->start();
    // Attempts fall at 0, 0.5, 1.5, 3.5, 7.5, 15.5, 25.5 and 35.5 s; the next would be at 45.5 s.
    // The time is read inside the connect action, so the one long advance must run each timer at
    // its own due time.
    clock.advance(40s);
    EXPECT_EQ(gapsMs(times), (std::vector<long>{500, 1000, 2000, 4000, 8000, 10000, 10000}));
    EXPECT_TRUE(states.empty());  // connecting throughout: no change to report
    EXPECT_EQ(session->state(), LinkState::connecting);
    waitFor(session->close());
    EXPECT_EQ(session->state(), LinkState::ended);
}

TEST(SessionLoop, NudgeDuringAPauseTriesAtOnce) {
    FakeClock clock;
    std::vector<Clock::TimePoint> times;
    auto session = PlainSession::create(
        [&] {
            times.push_back(clock.now());
            return Task<std::shared_ptr<SshClient>>::fromError(
                std::make_exception_ptr(SshSocketError(QStringLiteral("unreachable"))));
        },
        {}, false, clock);
    session->start();
    clock.advance(15500ms);  // attempts at 0, 0.5, 1.5, 3.5, 7.5, 15.5; now in a 10 s pause
    ASSERT_EQ(times.size(), 6u);
    clock.advance(1s);
    session->nudge();
    // The clock stands still from here, so a seventh attempt can only come from the nudge, 1 s
    // into a pause of 10 s.
    settle();
    EXPECT_EQ(times.size(), 7u);
    EXPECT_EQ(gapsMs(times).back(), 1000);
    waitFor(session->close());
}

TEST(SessionLoop, CloseDuringAPauseEndsWithoutAnotherAttempt) {
    FakeClock clock;
    int attempts = 0;
    auto session = PlainSession::create(
        [&] {
            ++attempts;
            return Task<std::shared_ptr<SshClient>>::fromError(
                std::make_exception_ptr(SshSocketError(QStringLiteral("unreachable"))));
        },
        {}, false, clock);
    std::vector<LinkState> states;
    QObject::connect(session.get(), &SessionBase::stateChanged,
                     [&](LinkState s) { states.push_back(s); });
    session->start();
    // Attempts are made at 0 and 500 ms, and 700 ms lies in the pause that would last until 1500
    // ms.
    clock.advance(700ms);
    ASSERT_EQ(attempts, 2);
    Task<void> closing = session->close();
    waitFor(closing);
    // Long enough for several more attempts, had the close left the pause's timer in force.
    clock.advance(60s);
    EXPECT_EQ(attempts, 2);
    // Closing reports the end once, with no other state before it.
    EXPECT_EQ(states, std::vector<LinkState>{LinkState::ended});
}

TEST(SessionLoop, ErrorsThatNeedTheUserEndTheSession) {
    // The exceptions have different types, so the table holds functions that wrap each one in an
    // exception_ptr.
    const std::vector<std::function<std::exception_ptr()>> errors = {
        [] {
            return std::make_exception_ptr(
                HostKeyMismatch(QStringLiteral("SHA256:a"), QStringLiteral("SHA256:b")));
        },
        [] { return std::make_exception_ptr(TrustDeclined()); },
        [] { return std::make_exception_ptr(SshAuthRefused()); },
    };
    for (const auto& error : errors) {
        FakeClock clock;
        int attempts = 0;
        auto session = PlainSession::create(
            [&] {
                ++attempts;
                return Task<std::shared_ptr<SshClient>>::fromError(error());
            },
            {}, false, clock);
        session->start();
        // A refused connection would be tried seven times in these 30 s, the last at 25.5 s. A
        // single attempt shows that the loop stopped.
        clock.advance(30s);
        EXPECT_EQ(attempts, 1);
        // The session got here by itself: close() was not called.
        EXPECT_EQ(session->state(), LinkState::ended);
    }
}
