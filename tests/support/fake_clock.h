#pragma once

#include <memory>
#include <vector>

#include "core/async/clock.h"

namespace ostrel::test {

// Time that moves only when the test says so. Timers fire in order of their due time, and
// what they wake (posted to the event loop) runs before the next one is looked at, so a
// coroutine that sleeps again within the advanced span wakes again within it.
class FakeClock final : public Clock {
public:
    TimePoint now() const override { return now_; }
    // Starts at the real time of day when the clock is made and moves only with advance().
    WallTime wallNow() const override {
        return wallStart_ + std::chrono::duration_cast<WallTime::duration>(now_ - start_);
    }
    TimerHandle startTimer(Duration delay, std::function<void()> fn) override;

    void advance(Duration span);
    int pendingTimers() const;

private:
    struct Entry {
        TimePoint due;
        std::uint64_t order;
        std::function<void()> fn;
        std::shared_ptr<bool> cancelled;
    };
    static constexpr TimePoint start_ = TimePoint(std::chrono::hours(1000));
    TimePoint now_ = start_;
    WallTime wallStart_ = std::chrono::system_clock::now();
    std::uint64_t nextOrder_ = 0;
    std::vector<Entry> timers_;
};

}  // namespace ostrel::test
