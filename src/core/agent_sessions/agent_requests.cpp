/*
 * Asks the agent on a server for its session list, or for a change to one session, over an SSH
 * client opened for that single request. Both public calls build a JSON hello and pass it to
 * exchange(), which runs the agent command, sends the hello and waits for the first frame of a
 * decisive type. The callbacks of the channel and the timer share one Exchange, whose promise
 * carries the outcome back to the waiting coroutine. The callers then turn the frame into sessions
 * or an error.
 */
#include "core/agent_sessions/agent_requests.h"

#include "core/diag/diag.h"
#include "core/session/agent_session.h"
#include "core/ssh/ssh_channel.h"
#include "core/ssh/ssh_client.h"
#include "core/ssh/ssh_errors.h"
#include "l10n/app_localizations.h"
#include "ostrel_core/frames.h"

namespace ostrel {

namespace {

// One request's reading: frames from the channel until one of `decisive` arrives, the output
// ends, or the agent stays silent for too long.
struct Exchange {
    // Settled by a decisive frame, a parsing error, the silence timer or the end of the channel.
    Promise<Frame> answer;
    FrameParser parser;
    TimerHandle silence;
    // Frames of other types are passed over, though their arrival restarts the silence timer.
    std::vector<FrameType> decisive;
    AgentNoAnswer::Kind kind = AgentNoAnswer::Kind::list;
};

void armSilence(const std::shared_ptr<Exchange>& exchange, Clock* clock, Clock::Duration limit) {
    // The timer's callback holds the promise and not the Exchange: the Exchange owns the timer
    // handle, and the two would otherwise keep each other alive.
    Promise<Frame> answer = exchange->answer;
    exchange->silence = clock->startTimer(limit, [answer] {
        answer.reject(TimeoutError(QStringLiteral("agent request")));
    });
}

void received(const std::shared_ptr<Exchange>& exchange, const QByteArray& data) {
    if (exchange->answer.isSettled()) return;
    try {
        // One read may complete several frames or none, so the parser lives in the Exchange from
        // read to read.
        auto frames = exchange->parser.add(
            ByteView(reinterpret_cast<const std::uint8_t*>(data.constData()), static_cast<std::size_t>(data.size())));
        for (Frame& frame : frames) {
            if (std::find(exchange->decisive.begin(), exchange->decisive.end(), frame.type()) !=
                exchange->decisive.end()) {
                exchange->answer.resolve(std::move(frame));
                return;
            }
        }
    } catch (...) {
        exchange->answer.reject(std::current_exception());
    }
}

// The client belongs to this request and is closed whether it succeeds or fails. If opening it
// fails, the error goes straight to the caller, as there is nothing to close yet.
Task<Frame> exchange(OpenAgentClient open, Json hello, std::vector<FrameType> decisive, AgentNoAnswer::Kind kind,
                     Clock::Duration silence, Clock* clock) {
    Task<std::shared_ptr<SshClient>> opening = open();
    std::shared_ptr<SshClient> client = co_await opening;
    auto state = std::make_shared<Exchange>();
    state->decisive = std::move(decisive);
    state->kind = kind;
    std::shared_ptr<SshChannel> channel;
    std::exception_ptr failure;
    std::optional<Frame> answer;
    try {
        Task<std::shared_ptr<SshChannel>> execing = client->openExec(AgentSession::command());
        channel = co_await execing;
        QObject::connect(channel.get(), &SshChannel::stdoutData, channel.get(), [state, clock, silence](const QByteArray& data) {
            // Each chunk restarts the limit, so it bounds the silence and not the whole request:
            // with a limit of 10 seconds, an agent that sends something every 9 seconds does not
            // time out.
            if (!state->answer.isSettled()) armSilence(state, clock, silence);
            received(state, data);
        });
        // An end with an error text is reported as an SSH error; a plain end means that the agent
        // finished without a decisive frame.
        const auto ended = [state](const QString& error) {
            if (!error.isEmpty())
                state->answer.reject(SshStateError(error));
            else
                state->answer.reject(AgentNoAnswer(state->kind));
        };
        QObject::connect(channel.get(), &SshChannel::eof, channel.get(), [ended] { ended({}); });
        QObject::connect(channel.get(), &SshChannel::closed, channel.get(), ended);
        // Started only after the handlers are connected, so that no early output or end is missed.
        channel->start();
        const Bytes frame = encodeJson(FrameType::hello, hello);
        channel->write(QByteArray(reinterpret_cast<const char*>(frame.data()), static_cast<qsizetype>(frame.size())));
        // Armed once the hello is written: the time spent on connecting and opening the channel
        // does not count.
        armSilence(state, clock, silence);
        Task<Frame> waiting = state->answer.task();
        answer.emplace(co_await waiting);
    } catch (...) {
        // Kept and rethrown after the cleanup below, which both outcomes share.
        failure = std::current_exception();
    }
    state->silence.cancel();
    if (channel) {
        // Disconnected before closing, so that the close made here does not run the handlers
        // above.
        QObject::disconnect(channel.get(), nullptr, channel.get(), nullptr);
        channel->close();
    }
    client->close();
    if (failure) std::rethrow_exception(failure);
    co_return std::move(*answer);
}

QString errorText(const Frame& frame) {
    const ParsedJson error = frame.json();
    // "message" is preferred; if it is absent, not a string or empty once cleaned, "error" is
    // tried, and the fixed word comes last.
    for (const char* key : {"message", "error"}) {
        auto it = error.find(key);
        if (it != error.end() && it->is_string()) {
            const QString text = plainServerText(fromStd(it->get<std::string>()));
            if (!text.isEmpty()) return text;
        }
    }
    return QStringLiteral("error");
}

}  // namespace

QString OldAgentError::text(const AppLocalizations& l10n) const {
    return l10n.agentTooOld();
}

AgentNoAnswer::AgentNoAnswer(Kind kind)
    : OstrelError(kind == Kind::list ? QStringLiteral("no session list") : QStringLiteral("no answer")), kind_(kind) {}

QString AgentNoAnswer::text(const AppLocalizations& l10n) const {
    return kind_ == Kind::list ? l10n.errNoSessionList() : l10n.errNoAnswer();
}

QString agentControlName(AgentControl control) {
    switch (control) {
        case AgentControl::share: return QStringLiteral("share");
        case AgentControl::unshare: return QStringLiteral("unshare");
        case AgentControl::handover: return QStringLiteral("handover");
    }
    // Reached only by a value outside the enum.
    return {};
}

// Listing and killing share this call, since both are answered by a sessions frame; the id in
// `kill` is also passed on to the reading of that list.
Task<std::vector<AgentSessionInfo>> listAgentSessions(OpenAgentClient open, std::optional<QString> kill, Clock* clock,
                                                      AgentRequestLimits limits) {
    Json hello = Json::object();
    hello["v"] = 1;
    if (kill) {
        hello["session"] = "kill";
        hello["kill"] = toStd(*kill);
    } else {
        hello["session"] = "list";
    }
    Task<Frame> asking = exchange(std::move(open), std::move(hello), {FrameType::sessions, FrameType::error},
                                  AgentNoAnswer::Kind::list, limits.listSilence, clock);
    const Frame frame = co_await asking;
    if (frame.type() == FrameType::error) throw AgentRefused(errorText(frame));
    co_return sessionsFromJson(frame.jsonList(), kill);
}

// Returns the first session of the answer, or nothing when the list is empty.
Task<std::optional<AgentSessionInfo>> controlAgentSession(OpenAgentClient open, QString id, AgentControl control,
                                                          std::optional<QString> user, bool view, Clock* clock,
                                                          AgentRequestLimits limits) {
    Json hello = Json::object();
    hello["v"] = 1;
    hello["session"] = toStd(id);
    hello["ctl"] = toStd(agentControlName(control));
    // "user" and "view" are left out of the hello unless they are set.
    if (user) hello["user"] = toStd(*user);
    if (view) hello["view"] = true;
    Task<Frame> asking =
        exchange(std::move(open), std::move(hello), {FrameType::sessions, FrameType::error, FrameType::welcome},
                 AgentNoAnswer::Kind::control, limits.controlSilence, clock);
    const Frame frame = co_await asking;
    if (frame.type() == FrameType::error) throw AgentRefused(errorText(frame));
    // A welcome in place of a session list is taken to mean that the agent is too old for
    // controls. It is among the decisive types so that this shows at once, instead of the frame
    // being passed over until the time limit.
    if (frame.type() == FrameType::welcome) throw OldAgentError();
    const ParsedJson list = frame.jsonList();
    if (list.empty()) co_return std::nullopt;
    co_return AgentSessionInfo::fromJson(list.front());
}

}  // namespace ostrel
