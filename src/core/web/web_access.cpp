/*
 * Keeps the stored list of browser grants and ends grants on request, by sweep or when their time
 * is up. Changes to the list go through updateWebGrants, which queues them per secret store;
 * readAll reads outside that queue. WebGrantTimer waits for the earliest end in the list, ends
 * what is due and arms itself again from the list as it then stands. Its state is shared with the
 * coroutines it starts, which can outlive it.
 */
#include "core/web/web_access.h"

#include <QPointer>
#include <algorithm>

#include "core/diag/diag.h"
#include "core/errors/errors.h"
#include "core/web/relay_web.h"
#include "core/web/web_access_store.h"
#include "core/web/web_keys.h"

namespace ostrel {

namespace {

const QString kGrantsSecret = QStringLiteral("web_grants");

// Whoever changes the stored list waits for the change before it: a grant ended by its
// timer while another is being let in must not bring the old list back.
struct StoreQueue {
    std::uint64_t last = 0;
    Promise<void> tail;
};

// Keyed by the store's address. An entry lasts while changes to that store wait or run; the next
// change after that starts again at turn 1.
std::map<const SecretStore*, StoreQueue>& queues() {
    static std::map<const SecretStore*, StoreQueue> map;
    return map;
}

// Gives the list as stored, expired grants included: callers that must still revoke those keys
// cannot use webGrants, which drops them.
Task<std::vector<WebGrant>> readAll(SecretStore* secrets) {
    Task<std::optional<QString>> reading = secrets->read(kGrantsSecret);
    const std::optional<QString> text = co_await reading;
    co_return WebGrant::decodeAll(text.value_or(QString()));
}

Task<std::shared_ptr<SshClient>> openFor(WebAccessContext context, HostPtr host) {
    return context.openClient(std::move(host));
}

}  // namespace

std::int64_t webSeconds(std::chrono::system_clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

Task<std::vector<WebGrant>> updateWebGrants(
    WebAccessContext context, std::function<bool(std::vector<WebGrant>&)> change) {
    SecretStore* secrets = context.secrets;
    StoreQueue& queue = queues()[secrets];
    const Promise<void> previous = queue.tail;
    const Promise<void> mine;
    const std::uint64_t turn = ++queue.last;
    queue.tail = mine;
    // Turn 1 has no change before it: its `previous` is the queue's initial promise, which nobody
    // resolves, so awaiting it would hang.
    if (turn > 1) {
        Task<void> waiting = previous.task();
        try {
            co_await waiting;
        } catch (...) {
            // An earlier change that failed told its own caller.
        }
    }
    // The error is held until the turn is passed on: leaving early would skip mine.resolve() and
    // block later changes to this store.
    std::exception_ptr failure;
    std::vector<WebGrant> grants;
    try {
        Task<std::vector<WebGrant>> reading = readAll(secrets);
        grants = co_await reading;
        if (change(grants)) {
            Task<void> writing = secrets->write(kGrantsSecret, WebGrant::encodeAll(grants));
            co_await writing;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    mine.resolve();
    // Only the newest turn erases the queue. If A has turn 1 and B turn 2, `last` is 2 when A
    // ends, so the entry stays; when B ends, the numbers match and it goes.
    if (const auto it = queues().find(secrets); it != queues().end() && it->second.last == turn)
        queues().erase(it);
    if (failure) std::rethrow_exception(failure);
    co_return grants;
}

// Dropping here only forgets a grant: neither the relay nor the servers are told. The time is
// taken at the call, not when its turn comes.
Task<std::vector<WebGrant>> webGrants(WebAccessContext context) {
    const auto now = context.clock->wallNow();
    return updateWebGrants(std::move(context), [now](std::vector<WebGrant>& grants) {
        const auto before = grants.size();
        std::erase_if(grants, [now](const WebGrant& grant) { return grant.expired(now); });
        return grants.size() != before;
    });
}

Task<void> saveWebGrants(WebAccessContext context, std::vector<WebGrant> grants) {
    Task<std::vector<WebGrant>> saving =
        updateWebGrants(std::move(context), [grants](std::vector<WebGrant>& stored) {
            stored = grants;
            return true;
        });
    co_await saving;
}

Task<void> revokeGrantKeys(WebAccessContext context, std::map<QString, QString> servers) {
    for (const auto& [hostId, deviceId] : servers) {
        const HostPtr host = context.hostById ? context.hostById(hostId) : nullptr;
        if (!host || !isWebDeviceId(deviceId)) continue;
        // Declared outside the try so that the connection is closed after a failed revocation too;
        // it stays null when connecting failed.
        std::shared_ptr<SshClient> client;
        try {
            Task<std::shared_ptr<SshClient>> opening = openFor(context, host);
            client = co_await opening;
            Task<void> revoking = revokeWebKey(client, deviceId, *context.clock);
            co_await revoking;
            Diag::write(QStringLiteral("web: browser key revoked"), hostId);
        } catch (...) {
            Diag::write(QStringLiteral("web: browser key not revoked: %1")
                            .arg(errorMessage(std::current_exception())),
                        hostId);
        }
        if (client) client->close();
    }
}

// The stored entry goes last because it holds the server list: if the app quits midway, that list
// is still there at the next start. An unreachable relay does not stop the other steps, it makes
// the result false.
Task<bool> endGrant(WebAccessContext context, WebGrant grant) {
    bool reached = true;
    try {
        Task<void> closing = RelayWeb(context.relayUrl, *context.clock).close(grant);
        co_await closing;
    } catch (...) {
        reached = false;
        Diag::write(QStringLiteral("web: grant not closed at the relay: %1")
                        .arg(errorMessage(std::current_exception())));
    }
    Task<void> revoking = revokeGrantKeys(context, grant.servers);
    co_await revoking;
    const QString box = grant.box;
    // Matched by box in a fresh read, as the list may have changed during the network calls. If
    // the grant is already gone, nothing is written.
    Task<std::vector<WebGrant>> forgetting =
        updateWebGrants(context, [box](std::vector<WebGrant>& grants) {
            return std::erase_if(grants, [&box](const WebGrant& g) { return g.box == box; }) > 0;
        });
    co_await forgetting;
    Diag::write(QStringLiteral("web: grant ended"));
    co_return reached;
}

Task<std::vector<WebGrant>> sweepWebGrants(WebAccessContext context) {
    Task<std::vector<WebGrant>> loading = webGrants(context);
    const std::vector<WebGrant> grants = co_await loading;
    const RelayWeb relay(context.relayUrl, *context.clock);
    // All questions go out at once; none is acted on before every answer is in.
    std::vector<Task<std::optional<bool>>> questions;
    questions.reserve(grants.size());
    for (const WebGrant& grant : grants) questions.push_back(relay.alive(grant));
    std::vector<std::optional<bool>> answers;
    for (Task<std::optional<bool>>& question : questions) {
        const std::optional<bool> answer = co_await question;
        answers.push_back(answer);
    }
    for (std::size_t i = 0; i < grants.size(); ++i) {
        // answers[i] belongs to grants[i]. Both true and nullopt differ from an optional holding
        // false, so only a clear "no" from the relay ends a grant.
        if (answers[i] != std::optional<bool>(false)) continue;
        Diag::write(QStringLiteral("web: the relay no longer holds a grant"));
        Task<bool> ending = endGrant(context, grants[i]);
        co_await ending;
    }
    Task<std::vector<WebGrant>> reloading = webGrants(context);
    co_return co_await reloading;
}

Task<void> revokeExpiredGrants(WebAccessContext context) {
    Task<std::vector<WebGrant>> loading = readAll(context.secrets);
    const std::vector<WebGrant> stored = co_await loading;
    const auto now = context.clock->wallNow();
    std::vector<WebGrant> expired;
    std::copy_if(stored.begin(), stored.end(), std::back_inserter(expired),
                 [now](const WebGrant& grant) { return grant.expired(now); });
    // Keys come before forgetting: once webGrants drops an entry, the server and device ids needed
    // to revoke its keys are lost.
    for (const WebGrant& grant : expired) {
        Task<void> revoking = revokeGrantKeys(context, grant.servers);
        co_await revoking;
    }
    if (expired.empty()) co_return;
    Diag::write(QStringLiteral("web: %1 expired grants revoked").arg(expired.size()));
    Task<std::vector<WebGrant>> dropping = webGrants(context);
    co_await dropping;
}

// ---- WebGrantTimer

namespace {

// Held by the timer object and by its running coroutines, so a read or an ending may finish after
// the object is gone.
struct TimerState {
    WebAccessContext context;
    QPointer<WebGrantTimer> owner;
    TimerHandle timer;
    // Raised by each arm() and by the destructor; a read begun under an older number arms nothing.
    std::uint64_t generation = 0;
    // True while endDue runs: refresh() and armFrom() then leave the timer alone, and endDue sets
    // the next one itself.
    bool ending = false;
};

// A grant ends within this much of its time even if the wall clock jumps meanwhile.
constexpr auto kLongestWait = std::chrono::hours(1);
constexpr auto kRetryAfterFailure = std::chrono::minutes(1);

void arm(std::shared_ptr<TimerState> state);

Task<void> endDue(std::shared_ptr<TimerState> state) {
    state->ending = true;
    std::exception_ptr failure;
    try {
        Task<std::vector<WebGrant>> loading = readAll(state->context.secrets);
        const std::vector<WebGrant> stored = co_await loading;
        for (const WebGrant& grant : stored) {
            // The clock is read again for each grant, so one that runs out while another is being
            // ended is handled in the same pass.
            if (!grant.expired(state->context.clock->wallNow())) continue;
            Diag::write(QStringLiteral("web: grant time is up"));
            Task<bool> ending = endGrant(state->context, grant);
            co_await ending;
            if (state->owner) Q_EMIT state->owner->grantEnded(grant.box);
        }
    } catch (...) {
        // Store errors arrive here; endGrant deals with a failed relay call or key revocation
        // itself.
        failure = std::current_exception();
    }
    state->ending = false;
    if (!state->owner) co_return;
    if (!failure) {
        arm(state);
        co_return;
    }
    // A store that cannot be written now is tried again later, not in a loop.
    Diag::write(QStringLiteral("web: ending grants failed: %1").arg(errorMessage(failure)));
    std::weak_ptr<TimerState> weak = state;
    state->timer = state->context.clock->startTimer(kRetryAfterFailure, [weak] {
        if (const auto alive = weak.lock(); alive && alive->owner) arm(alive);
    });
}

Task<void> armFrom(std::shared_ptr<TimerState> state, std::uint64_t generation) {
    std::vector<WebGrant> stored;
    try {
        Task<std::vector<WebGrant>> loading = readAll(state->context.secrets);
        stored = co_await loading;
    } catch (...) {
        Diag::write(QStringLiteral("web: grants not readable for their timer"));
        co_return;
    }
    // Things may have changed during the read. After two quick refreshes numbered 1 and 2, the
    // first stops here, so only the newest read sets a timer.
    if (!state->owner || generation != state->generation || state->ending) co_return;
    state->timer.cancel();
    if (stored.empty()) co_return;
    const auto earliest = std::min_element(
        stored.begin(), stored.end(),
        [](const WebGrant& a, const WebGrant& b) { return a.until < b.until; });
    const auto due = std::chrono::system_clock::time_point(std::chrono::seconds(earliest->until));
    // Rounded up: the timer must not fire a moment before the grant's time.
    const auto left = std::chrono::ceil<Clock::Duration>(due - state->context.clock->wallNow());
    // With 2 h 30 min left, the timer waits 1 h, 1 h and 30 min, reading the list again after each
    // early firing. A time already past gives 0.
    const Clock::Duration wait =
        std::clamp<Clock::Duration>(left, Clock::Duration(0), kLongestWait);
    std::weak_ptr<TimerState> weak = state;
    state->timer = state->context.clock->startTimer(wait, [weak, due] {
        const auto alive = weak.lock();
        if (!alive || !alive->owner) return;
        if (alive->context.clock->wallNow() < due) return arm(alive);
        endDue(alive).detach();
    });
}

void arm(std::shared_ptr<TimerState> state) {
    armFrom(state, ++state->generation).detach();
}

}  // namespace

// Gives the private State the members of TimerState, so the functions above can work on it without
// naming the private type.
struct WebGrantTimer::State : TimerState {};

WebGrantTimer::WebGrantTimer(WebAccessContext context, QObject* parent)
    : QObject(parent), state_(std::make_shared<State>()) {
    state_->context = std::move(context);
    state_->owner = this;
}

// Raising the number keeps a read under way from arming a timer afterwards. An ending under way
// carries on, but no longer signals.
WebGrantTimer::~WebGrantTimer() {
    state_->timer.cancel();
    ++state_->generation;
}

void WebGrantTimer::refresh() {
    if (state_->ending) return;  // re-armed when the endings are done
    arm(state_);
}

}  // namespace ostrel
