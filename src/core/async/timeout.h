#pragma once

#include <QString>
#include <memory>

#include "core/async/clock.h"
#include "core/async/task.h"
#include "core/errors/errors.h"

namespace ostrel {

// The result of `task`, or a TimeoutError naming `operation` when it takes longer than
// `limit`. The task itself runs on; its late result or error is dropped.
template <class T>
Task<T> withTimeout(Task<T> task, Clock& clock, Clock::Duration limit, QString operation) {
    Promise<T> promise;
    auto result = promise.task();
    auto timer = std::make_shared<TimerHandle>(
        clock.startTimer(limit, [promise, operation] { promise.reject(TimeoutError(operation)); }));
    auto inner = std::make_shared<Task<T>>(std::move(task));
    inner->onDone([inner, promise, timer] {
        timer->cancel();
        try {
            if constexpr (std::is_void_v<T>) {
                inner->result();
                promise.resolve();
            } else {
                promise.resolve(inner->result());
            }
        } catch (...) {
            promise.reject(std::current_exception());
        }
    });
    return result;
}

}  // namespace ostrel
