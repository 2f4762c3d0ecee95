#include "ui/web/app_web_grants.h"

#include "core/diag/diag.h"
#include "core/errors/errors.h"
#include "ui/web/web_context.h"

namespace ostrel {

namespace {
AppWebGrants* current = nullptr;
}  // namespace

AppWebGrants::AppWebGrants(AppState& state, QObject* parent)
    : QObject(parent), timer_(new WebGrantTimer(webContext(state), this)) {
    current = this;
    start(state).detach();
}

AppWebGrants::~AppWebGrants() {
    if (current == this) current = nullptr;
}

AppWebGrants* AppWebGrants::running() { return current; }

Task<void> AppWebGrants::start(AppState& state) {
    QPointer<AppWebGrants> self(this);
    // Expired grants first, so that the timer does not end the same ones at once.
    try {
        Task<void> revoking = revokeExpiredGrants(webContext(state));
        co_await revoking;
    } catch (...) {
        Diag::write(QStringLiteral("web: revoking expired grants failed: ") + errorMessage(std::current_exception()));
    }
    if (self) self->timer_->refresh();
}

}  // namespace ostrel
