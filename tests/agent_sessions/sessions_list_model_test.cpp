// The sessions sheet's rules between requests, with requests the test answers by hand: the
// shown list request, patching after a control answer, forgetting the last session only once
// it is ended, and watching a hand-over (fake clock for the 4 s ticks and the 10 minutes).

#include <gtest/gtest.h>

#include <deque>

#include "core/agent_sessions/sessions_list_model.h"
#include "support/fake_clock.h"
#include "support/test_support.h"

using namespace ostrel;
using namespace ostrel::test;
using namespace std::chrono_literals;

namespace {

// Plays the agent for SessionsListModel. The model calls two request functions, ScriptedAgent
// keeps each call with its open promise, and the test resolves or rejects that promise when it
// chooses, then calls settle() so that the model can act on the answer before the checks.
// FakeClock::advance() brings on the watch's ticks. Answered calls are normally popped, because
// later checks read an empty queue as proof that the model asked for nothing new.
AgentSessionInfo session(const char* id, bool alive = true) {
    AgentSessionInfo info;
    info.id = QString::fromUtf8(id);
    info.name = QString::fromUtf8(id);
    info.alive = alive;
    return info;
}

using List = std::vector<AgentSessionInfo>;

// Requests that wait until the test answers them, in the order they were made.
struct ScriptedAgent {
    // Ending a session is a list request too: kill names the session to end, and the answer is the
    // list that remains.
    struct ListCall {
        std::optional<QString> kill;
        Promise<List> answer;
    };
    struct ControlCall {
        QString id;
        AgentControl control;
        std::optional<QString> user;
        bool view;
        Promise<std::optional<AgentSessionInfo>> answer;
    };
    // New calls join at the back and answered ones leave at the front; neither moves the calls
    // that still wait.
    std::deque<ListCall> lists;
    std::deque<ControlCall> controls;

    AgentSessionRequests requests() {
        // Both functions hold a pointer to this object, so it must stay in place and outlive the
        // model that calls them.
        return {[this](std::optional<QString> kill) {
                    lists.push_back({kill, {}});
                    return lists.back().answer.task();
                },
                [this](QString id, AgentControl control, std::optional<QString> user, bool view) {
                    controls.push_back({id, control, user, view, {}});
                    return controls.back().answer.task();
                }};
    }
    // Answers the oldest waiting request. The promise lives inside the queue element, so it is
    // resolved before the element is popped. A failed ASSERT here leaves only this helper, not the
    // test that called it.
    void answerList(List list) {
        ASSERT_FALSE(lists.empty());
        lists.front().answer.resolve(std::move(list));
        lists.pop_front();
        settle();
    }
    void failList() {
        ASSERT_FALSE(lists.empty());
        lists.front().answer.reject(AgentNoAnswer(AgentNoAnswer::Kind::list));
        lists.pop_front();
        settle();
    }
};

std::vector<QString> idsOf(const SessionsListModel& model) {
    std::vector<QString> ids;
    for (const auto& info : model.sessions()) ids.push_back(info.id);
    return ids;
}

class SessionsModelTest : public ::testing::Test {
protected:
    SessionsModelTest()
        : host(std::make_shared<Host>(QStringList{QStringLiteral("127.0.0.1")}, QStringLiteral("web"),
                                      QStringLiteral("me"))),
          model(host, agent.requests(), [this] { ++saves; }, clock) {}

    // Members are built in this order and destroyed in reverse. The model takes the others in its
    // constructor, so it has to be declared last; it is then also the first to go.
    FakeClock clock;
    ScriptedAgent agent;
    HostPtr host;
    int saves = 0;
    SessionsListModel model;
};

}  // namespace

TEST_F(SessionsModelTest, OnlyTheLatestListRequestIsShown) {
    model.refresh();
    model.refresh();
    EXPECT_TRUE(model.loading());
    ASSERT_EQ(agent.lists.size(), 2u);
    // The newer request is answered through back() and left in the queue, so that front() is still
    // the older one for answerList() to answer below.
    agent.lists.back().answer.resolve(List{session("new")});
    settle();
    EXPECT_EQ(idsOf(model), std::vector<QString>{"new"});
    agent.answerList({session("stale")});  // the replaced one answers late
    EXPECT_EQ(idsOf(model), std::vector<QString>{"new"});
    EXPECT_FALSE(model.loading());
}

TEST_F(SessionsModelTest, TheLastSessionIsForgottenOnlyWhenTheAgentConfirmsItsEnd) {
    host->lastSessionId = QStringLiteral("s1");
    model.kill(QStringLiteral("s1"));
    ASSERT_EQ(agent.lists.back().kill, QStringLiteral("s1"));
    EXPECT_EQ(host->lastSessionId, QStringLiteral("s1"));  // not before the answer
    // A failed kill proves nothing about the session: it may still run, so its id is kept and no
    // save is made.
    agent.failList();
    EXPECT_EQ(host->lastSessionId, QStringLiteral("s1"));
    EXPECT_EQ(saves, 0);
    EXPECT_TRUE(model.error());  // the sheet shows why

    model.kill(QStringLiteral("s1"));
    // A list that arrives in answer to the kill is the confirmation. Only now is the id cleared,
    // and the host is saved exactly once.
    agent.answerList({session("s2")});
    EXPECT_FALSE(host->lastSessionId);
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(idsOf(model), std::vector<QString>{"s2"});
}

TEST_F(SessionsModelTest, AControlAnswerPatchesALoadedListAndRefreshesAFailedOne) {
    model.refresh();
    agent.answerList({session("a"), session("b")});
    model.control(QStringLiteral("b"), AgentControl::share, QStringLiteral("bob"), true);
    ASSERT_EQ(agent.controls.size(), 1u);
    EXPECT_EQ(agent.controls.front().user, QStringLiteral("bob"));
    EXPECT_TRUE(agent.controls.front().view);
    AgentSessionInfo shared = session("b");
    shared.shares = {QStringLiteral("bob (👁)")};
    // The answer carries the one changed session. It replaces the entry with the same id in its
    // old place, so index 1 is still "b" and no list request is needed.
    agent.controls.front().answer.resolve(std::optional(shared));
    agent.controls.pop_front();
    settle();
    ASSERT_EQ(model.sessions().size(), 2u);
    EXPECT_EQ(model.sessions()[1].shares, QStringList{QStringLiteral("bob (👁)")});
    EXPECT_TRUE(agent.lists.empty());

    // The list failed: the answer alone would look like the whole list. Read it again.
    model.refresh();
    agent.failList();
    model.control(QStringLiteral("b"), AgentControl::unshare);
    agent.controls.front().answer.resolve(std::optional(session("b")));
    agent.controls.pop_front();
    settle();
    EXPECT_TRUE(model.loading());  // not an empty list standing for the unknown one
    ASSERT_EQ(agent.lists.size(), 1u);
    agent.answerList({session("a"), session("b")});
    EXPECT_EQ(idsOf(model), (std::vector<QString>{"a", "b"}));
}

TEST_F(SessionsModelTest, AFailedControlIsToldAndTheListRefreshed) {
    model.refresh();
    agent.answerList({session("a")});
    std::vector<std::exception_ptr> told;
    QObject::connect(&model, &SessionsListModel::controlFailed, [&](std::exception_ptr e) { told.push_back(e); });
    model.control(QStringLiteral("a"), AgentControl::share, QStringLiteral("bob"));
    agent.controls.front().answer.reject(OldAgentError());
    agent.controls.pop_front();
    settle();
    // The failure is reported once, and a new list request is already waiting, since after a
    // failed control the shown list may no longer be right.
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(errorIs<OldAgentError>(told.front()));
    EXPECT_EQ(agent.lists.size(), 1u);
}

TEST_F(SessionsModelTest, AHandoverIsWatchedEveryFourSecondsUntilTaken) {
    model.refresh();
    agent.answerList({session("a"), session("b")});
    model.control(QStringLiteral("a"), AgentControl::handover, QStringLiteral("bob"));
    // The watch starts with this answer. The session is still listed as alive until the other user
    // takes it, so it stays in the list.
    agent.controls.front().answer.resolve(std::optional(session("a")));
    agent.controls.pop_front();
    settle();
    EXPECT_TRUE(model.watching());
    EXPECT_EQ(model.watched(), QSet<QString>{QStringLiteral("a")});
    EXPECT_TRUE(agent.lists.empty());

    // Three seconds bring no request and the fourth does, which pins the interval at 4 s and shows
    // that the answer itself caused no early look.
    clock.advance(3s);
    EXPECT_TRUE(agent.lists.empty());
    clock.advance(1s);
    ASSERT_EQ(agent.lists.size(), 1u);
    agent.answerList({session("a"), session("b")});
    EXPECT_TRUE(model.watching());

    clock.advance(4s);
    // The watched id is gone from the list, and that is how the model learns that the session was
    // taken. The 20 s that follow would hold five more ticks.
    agent.answerList({session("b")});  // taken
    EXPECT_FALSE(model.watching());
    EXPECT_EQ(idsOf(model), std::vector<QString>{"b"});
    clock.advance(20s);
    EXPECT_TRUE(agent.lists.empty());
}

TEST_F(SessionsModelTest, AFailedLookDuringTheWatchKeepsTheListAndTheWatch) {
    model.refresh();
    agent.answerList({session("a"), session("b")});
    model.control(QStringLiteral("a"), AgentControl::handover, QStringLiteral("bob"));
    agent.controls.front().answer.resolve(std::optional(session("a")));
    agent.controls.pop_front();
    settle();

    clock.advance(4s);
    // Unlike a failed refresh() or kill(), a failed background look sets no error and leaves the
    // old list on show; the next tick simply tries again.
    agent.failList();
    EXPECT_TRUE(model.watching());
    EXPECT_EQ(model.watched(), QSet<QString>{QStringLiteral("a")});
    EXPECT_EQ(idsOf(model), (std::vector<QString>{"a", "b"}));
    EXPECT_FALSE(model.error());

    clock.advance(4s);
    ASSERT_EQ(agent.lists.size(), 1u);
    agent.answerList({session("b")});
    EXPECT_FALSE(model.watching());
}

TEST_F(SessionsModelTest, ATickIsSkippedWhileTheLastLookRunsAndTheWatchEndsAfterTenMinutes) {
    model.refresh();
    agent.answerList({session("a")});
    model.control(QStringLiteral("a"), AgentControl::handover, QStringLiteral("bob"));
    agent.controls.front().answer.resolve(std::optional(session("a")));
    agent.controls.pop_front();
    settle();

    clock.advance(4s);
    EXPECT_EQ(agent.lists.size(), 1u);
    // Eight seconds have passed and two ticks were due, but the second must not add a request
    // while the first is unanswered, or a slow agent would collect a queue of them.
    clock.advance(4s);  // the first look still runs
    EXPECT_EQ(agent.lists.size(), 1u);
    agent.answerList({session("a")});
    // The limit of 200 rounds covers 800 s, more than the 600 s of the watch, so a watch that
    // fails to end shows up as a failed check and not as an endless loop.
    for (int i = 0; i < 200 && model.watching(); ++i) {
        clock.advance(4s);
        while (!agent.lists.empty()) agent.answerList({session("a")});
    }
    EXPECT_FALSE(model.watching());
    // Running out of time stops the ticks but keeps the id, since the session was never seen to
    // leave the list.
    EXPECT_TRUE(model.watched().contains(QStringLiteral("a")));
    clock.advance(60s);
    EXPECT_TRUE(agent.lists.empty());
}

TEST_F(SessionsModelTest, StoppingEndsTheWatchAndShowsNothingMore) {
    model.refresh();
    agent.answerList({session("a")});
    model.control(QStringLiteral("a"), AgentControl::handover, QStringLiteral("bob"));
    agent.controls.front().answer.resolve(std::optional(session("a")));
    agent.controls.pop_front();
    settle();
    // This request is still open when stop() is called. Its late, empty answer would clear the
    // list if it were applied, so "a" must still be there.
    model.refresh();
    model.stop();
    agent.answerList({});
    EXPECT_EQ(idsOf(model), std::vector<QString>{"a"});
    clock.advance(60s);
    EXPECT_TRUE(agent.lists.empty());
    EXPECT_FALSE(model.watching());
}
