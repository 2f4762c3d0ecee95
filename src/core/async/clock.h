#pragma once

// Time as a seam: production code asks a Clock for the time and for timers, so tests can
// run hours of retries and time limits without waiting.

#include <chrono>
#include <coroutine>
#include <functional>

#include "core/async/task.h"

namespace ostrel {

// Owns one pending timer; destroying or cancelling it stops the timer.
class TimerHandle {
public:
    TimerHandle() = default;
    explicit TimerHandle(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    TimerHandle(TimerHandle&& other) noexcept : cancel_(std::exchange(other.cancel_, {})) {}
    TimerHandle& operator=(TimerHandle&& other) noexcept {
        if (this != &other) {
            cancel();
            cancel_ = std::exchange(other.cancel_, {});
        }
        return *this;
    }
    TimerHandle(const TimerHandle&) = delete;
    TimerHandle& operator=(const TimerHandle&) = delete;
    ~TimerHandle() { cancel(); }

    void cancel() {
        if (auto cancel = std::exchange(cancel_, {})) cancel();
    }

private:
    std::function<void()> cancel_;
};

class Clock {
public:
    using Duration = std::chrono::milliseconds;
    using TimePoint = std::chrono::steady_clock::time_point;
    using WallTime = std::chrono::system_clock::time_point;

    virtual ~Clock() = default;
    // Monotonic time.
    virtual TimePoint now() const = 0;
    // The time of day, for what expires at a date (offers, grants): a fake clock moves it
    // along with now().
    virtual WallTime wallNow() const { return std::chrono::system_clock::now(); }
    // Runs `fn` once on the UI loop after `delay`, unless the handle is cancelled first.
    [[nodiscard]] virtual TimerHandle startTimer(Duration delay, std::function<void()> fn) = 0;

    // The real clock (Qt timers on the UI loop).
    static Clock& system();
};

// `co_await sleepFor(clock, 500ms)` suspends the coroutine for that long.
class SleepAwaiter {
public:
    SleepAwaiter(Clock& clock, Clock::Duration delay) : clock_(clock), delay_(delay) {}
    bool await_ready() const noexcept { return delay_.count() <= 0; }
    void await_suspend(std::coroutine_handle<> waiting) {
        timer_ = clock_.startTimer(
            delay_, [waiting] { detail::postToUiLoop([waiting] { waiting.resume(); }); });
    }
    void await_resume() const noexcept {}

private:
    Clock& clock_;
    Clock::Duration delay_;
    TimerHandle timer_;
};

inline SleepAwaiter sleepFor(Clock& clock, Clock::Duration delay) {
    return {clock, delay};
}

}  // namespace ostrel
