#pragma once

// Asynchronous results on the UI event loop.
//
// A function that returns Task<T> is a coroutine that starts running at once, when it is
// called, and finishes on the UI thread. Awaiting a task that is not finished suspends the
// awaiting coroutine; it resumes later from the event loop, never from inside the code that
// finished the task (so a library callback that completes a Promise is never re-entered).
// A Promise<T> is the producer side for results that arrive through callbacks: a process,
// a timer, a library's completion.
//
// Rules that keep coroutines safe:
// - take parameters by value: a reference parameter may dangle after the first suspension;
// - never make a capturing lambda a coroutine: the lambda object dies before the frame;
// - after any co_await inside a QObject member, check a QPointer to `this` before using it;
// - keep every co_await operand simple: GCC 12 destroys some temporaries in it twice —
//   lambdas, values converted to a parameter's type (a lambda to a std::function), and the
//   branches of ?:. Put such a value (or the task itself) in a named local first, then
//   `co_await f(std::move(local))` or `co_await task`.
//
// An error that nobody observes is handed to the unhandled-error hook when the task's state
// goes away (the application logs it as "uncaught: …").

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace ostrel {

// The producer of a task went away without giving it a result.
class BrokenPromise : public std::logic_error {
public:
    BrokenPromise() : std::logic_error("operation abandoned") {}
};

// Receives errors of tasks that finished with an error nobody looked at.
using UnhandledErrorHook = std::function<void(std::exception_ptr)>;
void setUnhandledErrorHook(UnhandledErrorHook hook);

namespace detail {

// Runs `fn` from the UI event loop. Safe to call from any thread.
void postToUiLoop(std::function<void()> fn);
void reportUnhandled(std::exception_ptr error);

class TaskStateBase {
public:
    TaskStateBase() = default;
    TaskStateBase(const TaskStateBase&) = delete;
    TaskStateBase& operator=(const TaskStateBase&) = delete;
    ~TaskStateBase();

    bool isDone() const { return done_; }
    bool hasError() const { return error_ != nullptr; }
    void fail(std::exception_ptr error);
    // Runs `fn` from the UI loop after the task is done (posted at once if it already is).
    void whenDone(std::function<void()> fn);

protected:
    void finish();
    void rethrowIfFailed();

private:
    bool done_ = false;
    bool observed_ = false;
    std::exception_ptr error_;
    std::vector<std::function<void()>> continuations_;
};

template <class T>
class TaskState : public TaskStateBase {
public:
    template <class U>
    void succeed(U&& value) {
        if (isDone()) return;
        value_.emplace(std::forward<U>(value));
        finish();
    }
    T take() {
        rethrowIfFailed();
        return std::move(*value_);
    }

private:
    std::optional<T> value_;
};

template <>
class TaskState<void> : public TaskStateBase {
public:
    void succeed() {
        if (isDone()) return;
        finish();
    }
    void take() { rethrowIfFailed(); }
};

template <class T>
class TaskPromise;

}  // namespace detail

template <class T = void>
class [[nodiscard]] Task {
public:
    using promise_type = detail::TaskPromise<T>;
    using State = detail::TaskState<T>;

    Task() = default;
    explicit Task(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Task(Task&&) noexcept = default;
    Task& operator=(Task&&) noexcept = default;
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;

    bool isValid() const { return state_ != nullptr; }
    bool isDone() const { return state_->isDone(); }
    bool hasError() const { return state_->hasError(); }

    // The result once the task is done; rethrows its error. Takes the value out.
    T result() { return state_->take(); }

    // Calls `fn` from the UI loop when the task is done.
    void onDone(std::function<void()> fn) const { state_->whenDone(std::move(fn)); }

    // Lets the task run on without anybody waiting for it. An error it ends with goes to
    // the unhandled-error hook.
    void detach() && { state_.reset(); }

    static Task fromError(std::exception_ptr error) {
        auto state = std::make_shared<State>();
        state->fail(std::move(error));
        return Task(std::move(state));
    }

    struct Awaiter {
        std::shared_ptr<State> state;
        bool await_ready() const noexcept { return state->isDone(); }
        void await_suspend(std::coroutine_handle<> waiting) {
            state->whenDone([waiting] { waiting.resume(); });
        }
        T await_resume() { return state->take(); }
    };
    Awaiter operator co_await() const noexcept { return Awaiter{state_}; }

private:
    std::shared_ptr<State> state_;
};

template <class T>
Task<std::decay_t<T>> readyTask(T&& value) {
    auto state = std::make_shared<detail::TaskState<std::decay_t<T>>>();
    state->succeed(std::forward<T>(value));
    return Task<std::decay_t<T>>(std::move(state));
}

inline Task<void> readyTask() {
    auto state = std::make_shared<detail::TaskState<void>>();
    state->succeed();
    return Task<void>(std::move(state));
}

namespace detail {

template <class T>
class TaskPromiseBase {
public:
    Task<T> get_return_object() { return Task<T>(state_); }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void unhandled_exception() noexcept { state_->fail(std::current_exception()); }

protected:
    std::shared_ptr<TaskState<T>> state_ = std::make_shared<TaskState<T>>();
};

template <class T>
class TaskPromise : public TaskPromiseBase<T> {
public:
    void return_value(T value) { this->state_->succeed(std::move(value)); }
};

template <>
class TaskPromise<void> : public TaskPromiseBase<void> {
public:
    void return_void() { state_->succeed(); }
};

}  // namespace detail

// The producer side of a task. Copies share one result; the first resolve or reject wins.
// When the last copy goes away unresolved, the task fails with BrokenPromise.
// Use it on the UI thread only (workers hand results over with detail::postToUiLoop).
template <class T = void>
class Promise {
public:
    Promise() : core_(std::make_shared<Core>()) {}

    Task<T> task() const { return Task<T>(core_->state); }
    bool isSettled() const { return core_->state->isDone(); }

    template <class U = T>
    requires(!std::is_void_v<T> && std::is_convertible_v<U, T>) void resolve(U&& value) const {
        core_->state->succeed(T(std::forward<U>(value)));
    }
    void resolve() const requires std::is_void_v<T> { core_->state->succeed(); }
    void reject(std::exception_ptr error) const {
        if (!isSettled()) core_->state->fail(std::move(error));
    }
    template <class E>
    requires std::is_base_of_v<std::exception, E>
    void reject(E error) const { reject(std::make_exception_ptr(std::move(error))); }

private:
    struct Core {
        std::shared_ptr<detail::TaskState<T>> state = std::make_shared<detail::TaskState<T>>();
        Core() = default;
        Core(const Core&) = delete;
        Core& operator=(const Core&) = delete;
        ~Core() {
            if (!state->isDone()) state->fail(std::make_exception_ptr(BrokenPromise()));
        }
    };
    std::shared_ptr<Core> core_;
};

}  // namespace ostrel
