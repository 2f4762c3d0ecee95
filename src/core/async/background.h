#pragma once

// Blocking work (disk, key derivation) off the UI thread, with the result back on the UI loop.

#include <QString>
#include <QThreadPool>
#include <functional>
#include <memory>
#include <type_traits>

#include "core/async/task.h"

namespace ostrel {

// The pool for file work. main waits for it before the process ends, so no write is cut off.
QThreadPool& ioPool();

namespace detail {
void startOnIoPool(std::function<void()> job);
void startSerialized(const QString& key, std::function<void()> job);

template <class R, class F>
std::function<void()> workerJob(Promise<R> promise, F fn) {
    return [promise = std::move(promise), fn = std::make_shared<F>(std::move(fn))]() mutable {
        // The promise moves into what is posted: only the UI thread ever touches it.
        try {
            if constexpr (std::is_void_v<R>) {
                (*fn)();
                postToUiLoop([promise = std::move(promise)] { promise.resolve(); });
            } else {
                auto result = std::make_shared<R>((*fn)());
                postToUiLoop([promise = std::move(promise), result] {
                    promise.resolve(std::move(*result));
                });
            }
        } catch (...) {
            postToUiLoop([promise = std::move(promise), error = std::current_exception()] {
                promise.reject(error);
            });
        }
    };
}
}  // namespace detail

// Runs `fn` on the I/O pool; the task finishes on the UI loop with its result or error.
template <class F, class R = std::invoke_result_t<F&>>
Task<R> runInBackground(F fn) {
    Promise<R> promise;
    auto task = promise.task();
    detail::startOnIoPool(detail::workerJob<R>(std::move(promise), std::move(fn)));
    return task;
}

// Like runInBackground, but jobs that share `key` run one after another in call order.
template <class F, class R = std::invoke_result_t<F&>>
Task<R> runSerialized(const QString& key, F fn) {
    Promise<R> promise;
    auto task = promise.task();
    detail::startSerialized(key, detail::workerJob<R>(std::move(promise), std::move(fn)));
    return task;
}

}  // namespace ostrel
