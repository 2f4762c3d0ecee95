#pragma once

#include <exception>
#include <vector>

#include "core/async/task.h"

namespace ostrel {

// Waits for every task, then rethrows the first error among them, if any.
inline Task<void> allOf(std::vector<Task<void>> tasks) {
    std::exception_ptr first;
    for (Task<void>& task : tasks) {
        try {
            co_await task;
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    }
    if (first) std::rethrow_exception(first);
}

}  // namespace ostrel
