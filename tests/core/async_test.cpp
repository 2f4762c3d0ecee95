/*
 * Runs coroutine tasks, promises, background jobs, timers and time-outs against their contracts. A
 * coroutine here starts when called, parks on a promise or a sleep, and goes on once that is
 * ready; waitFor and settle let the event loop run so that queued resumptions happen. Where exact
 * moments matter, a FakeClock is advanced by hand and the checks sit one millisecond on either
 * side of the deadline. Promises are passed and captured by value, and their copies act on one
 * shared result, which is how a test resolves what a coroutine or timer callback holds.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QThread>
#include <atomic>
#include <mutex>
#include <numeric>

#include "core/async/all_of.h"
#include "core/async/background.h"
#include "core/async/clock.h"
#include "core/async/timeout.h"
#include "support/fake_clock.h"
#include "support/test_support.h"

using namespace ostrel;
using namespace ostrel::test;
using namespace std::chrono_literals;

namespace {

// Runs up to the co_await during the call itself. The promise is a by-value parameter, so the
// coroutine frame keeps its own copy across the suspension, whatever happens to the caller's.
Task<int> doubled(Promise<int> input) {
    const int value = co_await input.task();
    co_return value * 2;
}

// Waiting on the gate first makes the throw happen in the resumed part, not during the call, so
// the error has to travel through the task.
Task<void> failsAfter(Promise<void> gate) {
    co_await gate.task();
    throw std::runtime_error("boom");
}

// Each sleep starts when the one before has ended, so delays add up: {500, 1000, 2000} wakes at
// 500, 1500 and 3500 ms. The list is taken by value because the loop walks it across suspensions;
// the clock is a reference and must outlive the task.
Task<std::vector<int>> sleeper(Clock& clock, std::vector<int> delays) {
    std::vector<int> woke;
    for (int delay : delays) {
        co_await sleepFor(clock, std::chrono::milliseconds(delay));
        woke.push_back(delay);
    }
    co_return woke;
}

// Collects errors that no awaiter took. The hook captures this, so the destructor has to clear it
// before the object goes, or a later error would write into a dead list.
struct HookCatcher {
    HookCatcher() {
        setUnhandledErrorHook([this](std::exception_ptr e) { errors.push_back(errorMessage(e)); });
    }
    ~HookCatcher() { setUnhandledErrorHook({}); }
    QStringList errors;
};

}  // namespace

TEST(Task, StartsAtOnceAndResumesFromTheEventLoop) {
    Promise<int> input;
    Task<int> result = doubled(input);
    EXPECT_FALSE(result.isDone());
    input.resolve(21);
    // Resuming never happens inside resolve(): the waiting coroutine runs from the loop.
    EXPECT_FALSE(result.isDone());
    EXPECT_EQ(waitFor(result), 42);
}

TEST(Task, ErrorsReachTheAwaiter) {
    Promise<void> gate;
    Task<void> task = failsAfter(gate);
    gate.resolve();
    EXPECT_THROW(waitFor(task), std::runtime_error);
}

TEST(Task, UnobservedErrorGoesToTheHookButAbandonedOperationsDoNot) {
    HookCatcher hook;
    {
        Promise<void> gate;
        // detach gives up the handle, so nobody is left to receive "boom" and the hook is its last
        // way out.
        failsAfter(gate).detach();
        gate.resolve();
        settle();
    }
    {
        // Locals die in reverse order: the task goes first, then the promise that never got a
        // value. Such an abandoned wait is no error worth reporting.
        Promise<int> neverResolved;
        Task<int> task = neverResolved.task();
    }
    // Runs whatever is still queued, so that a wrongly reported error would show up in the check
    // below.
    settle();
    EXPECT_EQ(hook.errors, QStringList{QStringLiteral("boom")});
}

TEST(Task, DroppedPromiseFailsItsTask) {
    // The temporary promise dies at the end of this statement, before any value was given. Its
    // task then has to fail, or the awaiter would wait forever.
    Task<int> task = Promise<int>().task();
    EXPECT_THROW(waitFor(task), BrokenPromise);
}

TEST(Background, ResultsComeBackOnTheUiThread) {
    QThread* ui = QThread::currentThread();
    std::atomic<QThread*> worker = nullptr;
    Task<int> task = runInBackground([&] {
        worker = QThread::currentThread();
        return 7;
    });
    EXPECT_EQ(waitFor(task), 7);
    EXPECT_NE(worker.load(), ui);
    EXPECT_THROW(waitFor(runInBackground([]() -> int { throw std::runtime_error("x"); })),
                 std::runtime_error);
}

TEST(Background, SerializedJobsRunOneAtATimeInCallOrder) {
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<int> running = 0;
    std::atomic<int> maxRunning = 0;
    std::vector<Task<void>> tasks;
    for (int i = 0; i < 50; ++i) {
        tasks.push_back(runSerialized(QStringLiteral("same-key"), [&, i] {
            // ++running counts the jobs inside the body, this one included, so an overlap would
            // yield 2 or more.
            maxRunning = std::max(maxRunning.load(), ++running);
            // Keeps the job open for a while; jobs that could overlap would then have time to do
            // so.
            QThread::usleep(200);
            {
                std::lock_guard lock(mutex);
                order.push_back(i);
            }
            --running;
        }));
    }
    waitFor(allOf(std::move(tasks)));
    EXPECT_EQ(maxRunning.load(), 1);
    std::vector<int> expected(50);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(order, expected);
}

TEST(Clock, FakeClockWakesSleepsInsideOneAdvance) {
    FakeClock clock;
    Task<std::vector<int>> task = sleeper(clock, {500, 1000, 2000});
    // Stops 1 ms short of the second wake at 500 + 1000 = 1500. The first wake falls inside this
    // step, and the second sleep must count from 500, not from 1499.
    clock.advance(1499ms);
    EXPECT_FALSE(task.isDone());
    clock.advance(1ms);
    EXPECT_FALSE(task.isDone());
    // The third sleep began at 1500 and ends at 3500, exactly here. No settle follows, so advance
    // itself must carry the coroutine to its end.
    clock.advance(2000ms);
    ASSERT_TRUE(task.isDone());
    EXPECT_EQ(task.result(), (std::vector<int>{500, 1000, 2000}));
}

TEST(Clock, CancelledTimerNeverFires) {
    FakeClock clock;
    bool fired = false;
    {
        // The handle owns the timer: leaving the block destroys it and cancels the callback long
        // before the clock passes 10 ms.
        TimerHandle handle = clock.startTimer(10ms, [&] { fired = true; });
    }
    clock.advance(1s);
    EXPECT_FALSE(fired);
    EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST(Clock, SystemClockTimerFires) {
    Promise<void> fired;
    // The handle has to stay alive during the wait below, since dropping it would cancel the
    // timer.
    TimerHandle handle = Clock::system().startTimer(5ms, [fired] { fired.resolve(); });
    EXPECT_NO_THROW(waitFor(fired.task(), 5s));
}

TEST(Timeout, GivesTheResultInTimeOrTimesOut) {
    FakeClock clock;
    Promise<int> quick;
    Task<int> inTime = withTimeout(quick.task(), clock, 3s, QStringLiteral("quick"));
    quick.resolve(1);
    settle();
    EXPECT_EQ(waitFor(inTime), 1);

    Promise<int> slow;
    Task<int> late = withTimeout(slow.task(), clock, 3s, QStringLiteral("slow read"));
    // The clock has not moved yet, so this limit falls at 3000 ms and 2999 leaves one to go.
    clock.advance(2999ms);
    EXPECT_FALSE(late.isDone());
    clock.advance(1ms);
    ASSERT_TRUE(late.isDone());
    try {
        late.result();
        FAIL() << "expected a time-out";
    } catch (const TimeoutError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("slow read timed out"));
    }
    slow.resolve(2);  // a late answer changes nothing
    settle();
    EXPECT_THROW(late.result(), TimeoutError);
}

// A connection that wins after the time-out has gone to nobody: it must be closed, not
// leaked. The peer of a socket pair sees the end of the stream once it is.
TEST(Timeout, ALateSocketIsClosedAndAnInTimeOneIsKept) {
    FakeClock clock;
    const auto closeLate = [](int& fd) { ::close(fd); };
    for (const bool late : {true, false}) {
        SCOPED_TRACE(late ? "late" : "in time");
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        Promise<int> connecting;
        Task<int> connected = withTimeout<int>(connecting.task(), clock, 3s, QStringLiteral("connect"), closeLate);
        // Timing out before the promise is resolved makes the descriptor a late value, which goes
        // to closeLate.
        if (late) clock.advance(3s);
        connecting.resolve(pair[0]);
        settle();
        ASSERT_TRUE(connected.isDone());
        char byte = 0;
        if (late) {
            EXPECT_THROW(connected.result(), TimeoutError);
            // Zero means end of stream; a socket still open but silent would give -1 instead.
            EXPECT_EQ(::recv(pair[1], &byte, 1, MSG_DONTWAIT), 0);  // closed, not just quiet
        } else {
            EXPECT_EQ(connected.result(), pair[0]);
            // MSG_NOSIGNAL turns a closed peer into a failed check; without it SIGPIPE could end
            // the whole test run.
            EXPECT_EQ(::send(pair[1], "x", 1, MSG_NOSIGNAL), 1);
            EXPECT_EQ(::recv(pair[0], &byte, 1, MSG_DONTWAIT), 1);  // still open
            ::close(pair[0]);
        }
        ::close(pair[1]);
    }
}
