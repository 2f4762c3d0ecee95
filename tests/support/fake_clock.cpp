/*
 * Holds timers against a time that moves only by hand. startTimer() adds an entry, and advance()
 * goes from one due time to the next, running each callback at its own moment, before it lands on
 * the target.
 */
#include "fake_clock.h"

#include <algorithm>

#include "test_support.h"

namespace ostrel::test {

TimerHandle FakeClock::startTimer(Duration delay, std::function<void()> fn) {
    auto cancelled = std::make_shared<bool>(false);
    timers_.push_back(
        {now_ + std::max(delay, Duration::zero()), nextOrder_++, std::move(fn), cancelled});
    return TimerHandle([cancelled] { *cancelled = true; });
}

void FakeClock::advance(Duration span) {
    const TimePoint target = now_ + span;
    settle();
    for (;;) {
        std::erase_if(timers_, [](const Entry& e) { return *e.cancelled; });
        auto next =
            std::min_element(timers_.begin(), timers_.end(), [](const Entry& a, const Entry& b) {
                return a.due != b.due ? a.due < b.due : a.order < b.order;
            });
        if (next == timers_.end() || next->due > target) break;
        // Moved out and erased before the callback runs, because the callback may start timers and
        // so reallocate timers_.
        Entry entry = std::move(*next);
        timers_.erase(next);
        now_ = std::max(now_, entry.due);
        *entry.cancelled = true;
        entry.fn();
        settle();
    }
    now_ = target;
}

int FakeClock::pendingTimers() const {
    return static_cast<int>(std::count_if(timers_.begin(), timers_.end(),
                                          [](const Entry& e) { return !*e.cancelled; }));
}

}  // namespace ostrel::test
