#pragma once

#include <QString>
#include <functional>
#include <memory>

#include "core/async/clock.h"
#include "core/async/task.h"
#include "core/errors/errors.h"

namespace ostrel {

template <class T>
struct LateResult {
    using Dispose = std::function<void(T&)>;
};
template <>
struct LateResult<void> {
    using Dispose = std::function<void()>;
};

// The result of `task`, or a TimeoutError naming `operation` when it takes longer than
// `limit`. The task itself runs on; a late error is dropped and a late result goes to
// `disposeLate` (to close what it holds).
template <class T>
Task<T> withTimeout(Task<T> task, Clock& clock, Clock::Duration limit, QString operation,
                    typename LateResult<T>::Dispose disposeLate = {}) {
    Promise<T> promise;
    auto result = promise.task();
    auto timer = std::make_shared<TimerHandle>(
        clock.startTimer(limit, [promise, operation] { promise.reject(TimeoutError(operation)); }));
    auto inner = std::make_shared<Task<T>>(std::move(task));
    inner->onDone([inner, promise, timer, disposeLate] {
        timer->cancel();
        try {
            if constexpr (std::is_void_v<T>) {
                inner->result();
                if (promise.isSettled() && disposeLate) disposeLate();
                promise.resolve();
            } else {
                T value = inner->result();
                if (promise.isSettled()) {
                    if (disposeLate) disposeLate(value);
                } else {
                    promise.resolve(std::move(value));
                }
            }
        } catch (...) {
            promise.reject(std::current_exception());
        }
    });
    return result;
}

}  // namespace ostrel
