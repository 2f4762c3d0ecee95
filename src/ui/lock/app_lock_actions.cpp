/*
 * Builds the callback that wipes the app's secrets and then ends the process. The callback starts
 * a detached coroutine, and the two share one flag, so a second click does nothing while a reset
 * runs.
 */
#include "ui/lock/app_lock_actions.h"

#include <QCoreApplication>

#include "app/app_state.h"
#include "core/diag/diag.h"
#include "core/errors/errors.h"

namespace ostrel {
namespace {

Task<void> forgetAndQuit(AppState* state, std::function<void(int)> quit,
                         std::shared_ptr<bool> running) {
    std::exception_ptr failure;
    try {
        Task<void> forgetting = state->forgetPinAndPasswords();
        co_await forgetting;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The question stays; the user may try again.
        Diag::write(QStringLiteral("app lock reset failed: ") + errorMessage(failure));
        *running = false;
        co_return;
    }
    Diag::write(QStringLiteral("app lock reset: passwords, keys and the PIN forgotten"));
    quit(0);
}

}  // namespace

std::function<void()> appLockReset(AppState& state, std::function<void(int)> quit) {
    if (!quit) quit = [](int status) { QCoreApplication::exit(status); };
    // Shared because the detached coroutine clears it after a failure. After a success it stays
    // true, so no second reset starts while the app is ending.
    auto running = std::make_shared<bool>(false);
    return [state = &state, quit = std::move(quit), running] {
        if (*running) return;  // one reset is enough
        *running = true;
        forgetAndQuit(state, quit, running).detach();
    };
}

}  // namespace ostrel
