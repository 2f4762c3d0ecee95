#pragma once

// The agent sessions sheet: the sessions on a server (own, shared, interrupted, offered),
// the host's templates and "New session". A choice opens a terminal with it.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <variant>

#include "core/agent_sessions/sessions_list_model.h"
#include "core/agent_sessions/new_session.h"

class QVBoxLayout;

namespace ostrel {

class AppState;

class SessionsSheet : public QWidget {
    Q_OBJECT

public:
    using Choice = std::variant<AgentSessionInfo, NewSession>;

    SessionsSheet(AppState& state, HostPtr host, Clock& clock, QWidget* parent = nullptr);
    ~SessionsSheet() override;

    SessionsListModel& model() { return *model_; }
    // Called once, when a row was chosen.
    std::function<void(Choice)> onChosen;
    // The content changed height.
    std::function<void()> onResized;

private:
    void rebuild();
    QWidget* sessionRow(const AgentSessionInfo& info);
    void addTemplateRows();
    void showRowMenu(const AgentSessionInfo& info, QWidget* anchor);
    void choose(Choice choice);
    Task<void> endSession(AgentSessionInfo info);
    Task<void> share(AgentSessionInfo info, bool handover);
    Task<void> deleteTemplate(int index);

    AppState& state_;
    HostPtr host_;
    SessionsListModel* model_;
    QVBoxLayout* rows_;
    QVBoxLayout* templates_;
    bool chosen_ = false;
};

// The sheet over the window of `context`, then what its choice asks for: a terminal on the
// chosen session, on a new one from a template, or on one the "New session" dialog describes.
// With `replace` the terminal around `context` is replaced.
Task<void> showSessions(QPointer<QWidget> context, AppState& state, HostPtr host, bool replace = false,
                        Clock* clock = &Clock::system());

}  // namespace ostrel
