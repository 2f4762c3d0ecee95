/*
 * Runs list and control requests as detached coroutines and keeps the state that the sheet reads.
 * Each list request raises generation_, and an answer is shown only while its number is still
 * current. A control answer patches one entry or leads to a refresh, and a successful hand-over
 * starts a timed watch that polls the list. The model may be destroyed during any await, so each
 * coroutine checks a QPointer before touching members. Once stop() has set stopped_, nothing
 * clears it.
 */
#include "core/agent_sessions/sessions_list_model.h"

#include <algorithm>

namespace ostrel {

SessionsListModel::SessionsListModel(HostPtr host, AgentSessionRequests requests, std::function<void()> persist,
                                     Clock& clock, QObject* parent)
    : QObject(parent), host_(std::move(host)), requests_(std::move(requests)), persist_(std::move(persist)),
      clock_(clock) {}

SessionsListModel::~SessionsListModel() = default;

// Empty while loading, although sessions_ still holds the previous list then.
QStringList SessionsListModel::sessionNames() const {
    QStringList names;
    if (loading_) return names;
    for (const AgentSessionInfo& info : sessions_) names.append(info.name);
    return names;
}

void SessionsListModel::refresh() {
    if (!stopped_) runList(std::nullopt).detach();
}

void SessionsListModel::kill(const QString& id) {
    if (!stopped_) runList(id).detach();
}

void SessionsListModel::control(const QString& id, AgentControl control, std::optional<QString> user, bool view) {
    if (!stopped_) runControl(id, control, std::move(user), view).detach();
}

// Running requests are not cancelled; their coroutines see stopped_ when the answer arrives and
// show nothing.
void SessionsListModel::stop() {
    stopped_ = true;
    stopWatching();
}

// Signals last, so that a slot reading the model finds list, error and loading state in agreement.
void SessionsListModel::show(std::vector<AgentSessionInfo> list) {
    sessions_ = std::move(list);
    error_ = nullptr;
    loading_ = false;
    Q_EMIT changed();
}

Task<void> SessionsListModel::runList(std::optional<QString> kill) {
    QPointer<SessionsListModel> self(this);
    // If a refresh takes 1 and a kill then takes 2, the answer to 1 no longer matches and is
    // dropped, even if it arrives last.
    const quint64 generation = ++generation_;
    loading_ = true;
    error_ = nullptr;
    Q_EMIT changed();
    try {
        Task<std::vector<AgentSessionInfo>> asking = requests_.list(kill);
        std::vector<AgentSessionInfo> list = co_await asking;
        // Only a destroyed model ends it here: a kill confirmed after stop() or after a newer
        // request must still clear the stored id.
        if (!self) co_return;
        // The agent ended it: only now is the host's last session forgotten.
        if (kill && host_->lastSessionId == *kill) {
            host_->lastSessionId.reset();
            if (persist_) persist_();
        }
        if (generation == generation_ && !stopped_) show(std::move(list));
    } catch (...) {
        // An outdated failure is dropped as well, or it would end the loading state of the newer
        // request.
        if (!self || generation != generation_ || stopped_) co_return;
        loading_ = false;
        error_ = std::current_exception();
        Q_EMIT changed();
    }
}

Task<void> SessionsListModel::runControl(QString id, AgentControl control, std::optional<QString> user, bool view) {
    QPointer<SessionsListModel> self(this);
    std::exception_ptr failure;
    std::optional<AgentSessionInfo> entry;
    try {
        Task<std::optional<AgentSessionInfo>> asking = requests_.control(id, control, user, view);
        entry = co_await asking;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || stopped_) co_return;
    if (control == AgentControl::handover && !failure) watch(id);
    if (failure) Q_EMIT controlFailed(failure);
    // Checked again because a slot of controlFailed may have stopped or destroyed the model.
    if (!self || stopped_) co_return;
    // Patch only a list that loaded and is not about to be replaced: otherwise the entry
    // alone would stand for a list nobody has seen.
    const bool patchable = entry && !loading_ && !error_;
    // Also taken after a failure or an answer without a session, since `entry` is empty then.
    if (!patchable) {
        refresh();
        co_return;
    }
    auto it = std::find_if(sessions_.begin(), sessions_.end(), [&](const AgentSessionInfo& info) { return info.id == entry->id; });
    if (it != sessions_.end()) {
        *it = std::move(*entry);
        Q_EMIT changed();
    } else {
        refresh();
    }
}

// An id added during a running watch joins it and shares its deadline; only the first one sets the
// clock.
void SessionsListModel::watch(const QString& id) {
    watched_.insert(id);
    if (watching_) return;
    watching_ = true;
    watchDeadline_ = clock_.now() + kWatchFor;
    scheduleTick();
}

void SessionsListModel::scheduleTick() {
    QPointer<SessionsListModel> self(this);
    // The timer fires once, so each tick arms the next. With 4 s steps and a 600 s limit, a watch
    // makes about 150 looks at most.
    watchTimer_ = clock_.startTimer(kWatchEvery, [self] {
        if (!self || self->stopped_ || !self->watching_) return;
        if (self->clock_.now() > self->watchDeadline_) {
            self->stopWatching();
            return;
        }
        // The previous look has not answered yet: this tick is skipped.
        if (!self->watchRequestRunning_) self->runWatchTick().detach();
        self->scheduleTick();
    });
}

void SessionsListModel::stopWatching() {
    watching_ = false;
    watchTimer_.cancel();
}

Task<void> SessionsListModel::runWatchTick() {
    QPointer<SessionsListModel> self(this);
    watchRequestRunning_ = true;
    // Read but not raised: a background look must not displace a request the user made, nor show
    // as loading.
    const quint64 generation = generation_;
    std::vector<AgentSessionInfo> list;
    try {
        Task<std::vector<AgentSessionInfo>> asking = requests_.list(std::nullopt);
        list = co_await asking;
    } catch (...) {
        // A failed look says nothing about the offer: keep the list and keep watching.
        if (self) self->watchRequestRunning_ = false;
        co_return;
    }
    if (!self) co_return;
    watchRequestRunning_ = false;
    if (stopped_) co_return;
    // Erasing by iterator returns the next element, so the loop advances itself only when it keeps
    // an id.
    for (auto it = watched_.begin(); it != watched_.end();) {
        if (handoverPending(list, *it))
            ++it;
        else
            it = watched_.erase(it);
    }
    if (watched_.isEmpty()) stopWatching();
    // Shown unless the user asked for another list meanwhile.
    if (generation == generation_ && !loading_) show(std::move(list));
}

}  // namespace ostrel
