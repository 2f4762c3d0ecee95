/*
 * Holds the part of a task's state that does not depend on its result type. The first outcome
 * wins; finishing posts the waiting continuations to the Qt event loop, and rethrowIfFailed hands
 * the error to whoever asks. An error still unobserved when the state is destroyed goes to the
 * hook.
 */
#include "core/async/task.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <mutex>

namespace ostrel {

namespace {
std::mutex& hookMutex() {
    static std::mutex mutex;
    return mutex;
}
UnhandledErrorHook& hookSlot() {
    static UnhandledErrorHook hook;
    return hook;
}
}  // namespace

void setUnhandledErrorHook(UnhandledErrorHook hook) {
    std::lock_guard lock(hookMutex());
    hookSlot() = std::move(hook);
}

namespace detail {

void postToUiLoop(std::function<void()> fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;  // shutting down: nothing runs any more
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

// The hook is copied under the lock and called outside it, so it may itself set another hook
// without deadlock.
void reportUnhandled(std::exception_ptr error) {
    UnhandledErrorHook hook;
    {
        std::lock_guard lock(hookMutex());
        hook = hookSlot();
    }
    if (hook) hook(std::move(error));
}

TaskStateBase::~TaskStateBase() {
    if (!error_ || observed_) return;
    // Rethrowing is how the type behind an exception_ptr is found.
    try {
        std::rethrow_exception(error_);
    } catch (const BrokenPromise&) {
        return;  // an abandoned operation nobody waits for is not an error worth reporting
    } catch (...) {
    }
    reportUnhandled(error_);
}

void TaskStateBase::fail(std::exception_ptr error) {
    if (done_) return;
    error_ = std::move(error);
    finish();
}

void TaskStateBase::whenDone(std::function<void()> fn) {
    if (done_) {
        postToUiLoop(std::move(fn));
        return;
    }
    continuations_.push_back(std::move(fn));
}

// done_ is set first, so a later whenDone posts directly instead of joining a list that is no
// longer read.
void TaskStateBase::finish() {
    done_ = true;
    auto continuations = std::move(continuations_);
    continuations_.clear();
    for (auto& fn : continuations) postToUiLoop(std::move(fn));
}

void TaskStateBase::rethrowIfFailed() {
    // Marked before throwing, so an error delivered here is not reported again by the destructor.
    observed_ = true;
    if (error_) std::rethrow_exception(error_);
}

}  // namespace detail
}  // namespace ostrel
