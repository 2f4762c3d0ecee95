/*
 * Runs a terminal session through an agent on the server, exchanging frames over an SSH exec
 * channel. runOnce() opens the channel, sends the hello and waits on the promise in run_, which
 * the channel's handlers settle through finishRun() or failRun(); the first to do so empties run_,
 * and later events find nothing to settle. Incoming bytes pass through the parser to handle(),
 * which moves cursor_ forward as output is shown. The session id and cursor_ outlive a run, so the
 * next hello can resume there, while the channel and parser are new each time.
 */
#include "core/session/agent_session.h"

#include <QSysInfo>

#include "core/diag/diag.h"
#include "core/errors/errors.h"
#include "core/ssh/ssh_channel.h"
#include "core/ssh/ssh_client.h"
#include "core/util/json.h"

namespace ostrel {

namespace {

using namespace std::chrono_literals;

constexpr auto kPingEvery = 15s;
constexpr auto kSilenceLimit = 45s;
constexpr auto kExitStatusWait = 2s;
constexpr auto kProbeWait = 4s;

// The agent ended this run with an error frame.
class AgentError : public OstrelError {
public:
    using OstrelError::OstrelError;
};

QString deviceLabel() {
    const QString host = QSysInfo::machineHostName();
    return host.isEmpty() ? QStringLiteral("Linux") : QStringLiteral("Linux · ") + host;
}

// A missing key and a value that is not a string both give nothing, so a mistyped field is treated
// as absent.
std::optional<QString> textMember(const ParsedJson& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return fromStd(it->get<std::string>());
}

}  // namespace

// A session has to be owned by a shared_ptr: runOnce() holds itself through shared_from_this(),
// and the timers check a weak pointer before they touch `this`.
std::shared_ptr<AgentSession> AgentSession::create(ConnectAction connect, SessionNotices notices,
                                                   AgentSessionOptions options, Clock& clock) {
    return std::shared_ptr<AgentSession>(
        new AgentSession(std::move(connect), std::move(notices), std::move(options), clock));
}

AgentSession::AgentSession(ConnectAction connect, SessionNotices notices,
                           AgentSessionOptions options, Clock& clock)
    : SessionBase(std::move(connect), std::move(notices), clock), options_(std::move(options)) {}

QString AgentSession::command() {
    // The exec makes the agent's exit status that of the whole command. If the agent is not found,
    // the shell exits with 127, which outputEnded() looks for.
    return QStringLiteral("sh -c 'PATH=\"$HOME/.local/bin:$PATH\"; exec ostrel-ssh attach'");
}

// Gives true when the run ended for good (an exit frame, no agent installed, a shared or taken
// session refused) and false when the output just stopped. An error passed to failRun() is thrown
// from here after the cleanup.
Task<bool> AgentSession::runOnce(std::shared_ptr<SshClient> client) {
    auto self = shared_from_this();
    logLine(QStringLiteral("exec \"") + command() + u'"');
    Task<std::shared_ptr<SshChannel>> opening = openWithinLimit(client, client->openExec(command()));
    std::shared_ptr<SshChannel> channel = co_await opening;
    channel_ = channel;
    // A fresh parser keeps half a frame left by a broken link from being joined to the new
    // channel's first bytes.
    parser_ = std::make_unique<FrameParser>();
    framesThisRun_ = 0;
    Promise<bool> run;
    // run_ is emptied when the run is settled, so the local promise is the one awaited below.
    run_ = run;

    connect(channel.get(), &SshChannel::stdoutData, this, &AgentSession::received);
    connect(channel.get(), &SshChannel::eof, this, [this] {
        // The exit status normally comes before the close; give it a moment.
        std::weak_ptr<SessionBase> weak = weak_from_this();
        eofTimer_ = clock_.startTimer(kExitStatusWait, [this, weak] {
            if (weak.lock() && channel_) outputEnded(channel_->exitStatus());
        });
    });
    connect(channel.get(), &SshChannel::closed, this, [this](const QString& error) {
        if (!error.isEmpty()) {
            logLine(QStringLiteral("stdout error ") + error);
            finishRun(false);
        } else if (channel_) {
            outputEnded(channel_->exitStatus());
        }
    });
    channel->start();

    // No push service on the desktop: the hello carries no push keys.
    sendHello();
    // Silence is counted from now; a time left from the previous run could make the first tick
    // close a healthy link.
    lastReceived_ = clock_.now();
    pingTick();

    std::exception_ptr failure;
    bool ended = false;
    try {
        ended = co_await run.task();
    } catch (...) {
        failure = std::current_exception();
    }
    // Both outcomes pass through this cleanup, which is why a failure is only stored above. The
    // handlers are disconnected before close(), so closing cannot call back into a run that is
    // over.
    pingTimer_.cancel();
    eofTimer_.cancel();
    disconnect(channel.get(), nullptr, this, nullptr);
    channel_.reset();
    run_.reset();
    channel->close();
    if (failure) std::rethrow_exception(failure);
    co_return ended;
}

void AgentSession::sendHello() {
    const QString session = options_.session.value_or(QStringLiteral("new"));
    logLine(QStringLiteral("HELLO session=%1 offset=%2 %3x%4")
                    .arg(session)
                    .arg(cursor_.offset)
                    .arg(cols_)
                    .arg(rows_));
    Json hello = Json::object();
    hello["v"] = 1;
    hello["lang"] = toStd(options_.lang);
    hello["device"] = toStd(deviceLabel());
    hello["device_id"] = toStd(options_.deviceId);
    hello["session"] = toStd(session);
    if (options_.take) hello["take"] = true;
    hello["offset"] = cursor_.offset;
    hello["cols"] = cols_;
    hello["rows"] = rows_;
    hello["term"] = "xterm-256color";
    // These describe a session to be created. Once a welcome has stored an id, later hellos name
    // that session and leave them out.
    if (!options_.session) {
        if (options_.name) hello["name"] = toStd(*options_.name);
        if (options_.cwd) hello["cwd"] = toStd(*options_.cwd);
        if (options_.mkdir) hello["mkdir"] = true;
        if (options_.cmd && !options_.cmd->isEmpty()) hello["cmd"] = toStd(*options_.cmd);
    }
    send(encodeJson(FrameType::hello, hello));
}

void AgentSession::send(const Bytes& frame) {
    if (channel_)
        channel_->write(QByteArray(reinterpret_cast<const char*>(frame.data()),
                                   static_cast<qsizetype>(frame.size())));
}

void AgentSession::received(const QByteArray& data) {
    if (!run_) return;
    try {
        const auto frames =
            parser_->add(ByteView(reinterpret_cast<const std::uint8_t*>(data.constData()),
                                  static_cast<std::size_t>(data.size())));
        for (const Frame& frame : frames) {
            // A frame such as exit can settle the run; the frames after it in the same batch are
            // then ignored.
            if (!run_) return;
            handle(frame);
        }
    } catch (...) {
        // Malformed data, or a welcome without a session, ends the run with an error instead of
        // throwing through the signal that called this.
        failRun(std::current_exception());
    }
}

void AgentSession::handle(const Frame& frame) {
    lastReceived_ = clock_.now();
    ++framesThisRun_;
    // Unlike framesThisRun_, this count is not reset by a new run; probe() compares it before and
    // after its wait.
    ++framesReceived_;
    const std::size_t size = frame.payload().size();
    if (frame.type() == FrameType::output) {
        // Logs output frames 1, 51, 101 and so on, to keep a busy terminal from flooding the log.
        if (outputFrames_++ % 50 == 0)
            logLine(QStringLiteral("rx output #%1 %2B").arg(outputFrames_).arg(size));
    } else {
        logLine(QStringLiteral("rx %1 %2B")
                        .arg(QString::fromLatin1(frameTypeName(frame.type()).data()))
                        .arg(size));
    }

    switch (frame.type()) {
        case FrameType::welcome: {
            const ParsedJson welcome = frame.json();
            auto head = welcome.find("head_offset");
            cursor_.headOffset = head != welcome.end() && head->is_number_unsigned()
                                     ? head->get<std::uint64_t>()
                                     : 0;
            auto id = welcome.find("session");
            if (id == welcome.end() || !id->is_string())
                throw FrameFormatError("welcome without a session");
            const QString sessionId = fromStd(id->get<std::string>());
            // Worked out before `take` is cleared below. An id with a slash that is not being
            // taken is a shared session: the id in the welcome does not replace it, so a reconnect
            // asks for the same share.
            const bool wasShared =
                !options_.take && options_.session && options_.session->contains(u'/');
            options_.take = false;
            auto view = welcome.find("view");
            view_ = view != welcome.end() && view->is_boolean()
                        ? std::optional<bool>(view->get<bool>())
                        : std::nullopt;
            // The agent's name comes first, then the requested one; with neither, the earlier
            // title stays.
            if (auto name = textMember(welcome, "name"))
                options_.title = name;
            else if (options_.name)
                options_.title = options_.name;
            if (sessionId != options_.session && !wasShared) {
                options_.session = sessionId;
                if (options_.onSession) options_.onSession(sessionId);
            }
            setState(LinkState::connected);
            break;
        }
        case FrameType::output: {
            const FrameData data = frame.data();
            const std::uint64_t end = data.offset + data.bytes.size();
            if (cursor_.offset >= end) break;  // already shown
            // After a resume the agent may send bytes again. With the cursor at 100, a frame of 50
            // bytes at offset 80 ends at 130: 20 bytes are skipped, 30 are shown and the cursor
            // moves to 130.
            std::size_t skip = data.offset < cursor_.offset
                                   ? static_cast<std::size_t>(cursor_.offset - data.offset)
                                   : 0;
            cursor_.offset = end;
            const ByteView fresh = data.bytes.subspan(skip);
            // The flag is true for output that ends at or before the welcome's head offset. With a
            // head of 200, a frame ending at 200 gets true and one ending at 230 false.
            emitOutput(QByteArray(reinterpret_cast<const char*>(fresh.data()),
                                  static_cast<qsizetype>(fresh.size())),
                       cursor_.headOffset >= end);
            break;
        }
        case FrameType::snapshot: {
            const FrameData data = frame.data();
            // A snapshot's offset is taken as the position it stands for, so its size is not
            // added, and the cursor may also move back.
            cursor_.offset = data.offset;
            emitOutput(QByteArray(reinterpret_cast<const char*>(data.bytes.data()),
                                  static_cast<qsizetype>(data.bytes.size())),
                       true);
            break;
        }
        case FrameType::exit: {
            const ParsedJson exit = frame.json();
            auto code = exit.find("code");
            code_ = code != exit.end() && code->is_number_integer()
                        ? std::optional<int>(code->get<int>())
                        : std::nullopt;
            finishRun(true);
            break;
        }
        case FrameType::error: {
            const ParsedJson error = frame.json();
            const QString message = textMember(error, "message").value_or(QStringLiteral("error"));
            // An error for a session of our own fails the run; for a shared session or a takeover
            // it is shown and ends the run for good.
            if (!options_.take && (!options_.session || !options_.session->contains(u'/'))) {
                if (message == QStringLiteral("no such session")) {
                    emitStatus(StatusColor::yellow,
                               notices_.gone(textMember(error, "reason").value_or(QString())));
                    options_.session.reset();
                    // The next hello asks for a new session, whose output starts from zero. With
                    // the old offset kept, the check in the output case would drop that output as
                    // already shown.
                    cursor_.offset = 0;
                }
                failRun(std::make_exception_ptr(AgentError(message)));
            } else {
                emitStatus(StatusColor::yellow, options_.take ? message : notices_.unshared);
                finishRun(true);
            }
            break;
        }
        case FrameType::fg: {
            const ParsedJson fg = frame.json();
            foreground_ = textMember(fg, "name");
            tmuxPrefix_ = textMember(fg, "tmux_prefix");
            // A frame without a name says nothing about the program: an empty name would
            // restart the long-command watch's timing.
            if (foreground_ && options_.onForeground) options_.onForeground(*foreground_);
            break;
        }
        case FrameType::notice: {
            const ParsedJson notice = frame.json();
            if (auto text = textMember(notice, "text"); text && options_.onNotice)
                options_.onNotice(*text);
            break;
        }
        // Other types need no action, but have already counted as a sign of life above.
        default: break;
    }
}

void AgentSession::outputEnded(std::optional<int> status) {
    // The timer set at end of file and the channel's close can both lead here; the second finds
    // the run settled.
    if (!run_) return;
    eofTimer_.cancel();
    logLine(QStringLiteral("stdout done (exit %1)")
                    .arg(status ? QString::number(*status) : QStringLiteral("null")));
    // If any frame arrived, the agent did start, and 127 is then handled like any other end of
    // output.
    if (status == 127 && framesThisRun_ == 0) {
        emitStatus(StatusColor::red, notices_.notInstalled);
        finishRun(true);
    } else {
        finishRun(false);
    }
}

void AgentSession::finishRun(bool ended) {
    // run_ is emptied before the promise is settled, so code that runs as a result sees the run as
    // over.
    if (auto run = std::exchange(run_, std::nullopt)) run->resolve(ended);
}

void AgentSession::failRun(std::exception_ptr error) {
    if (auto run = std::exchange(run_, std::nullopt)) run->reject(error);
}

// Every 15 s: a ping while the agent spoke within the last 45 s; after that the link is
// dead and the client is closed (the loop reconnects).
void AgentSession::pingTick() {
    std::weak_ptr<SessionBase> weak = weak_from_this();
    pingTimer_ = clock_.startTimer(kPingEvery, [this, weak] {
        if (!weak.lock() || !run_) return;
        // Checked only at ticks: if the last frame came at 0 s, the tick at 45 s still pings and
        // the one at 60 s closes the link.
        if (clock_.now() - lastReceived_ > kSilenceLimit) {
            logLine(QStringLiteral("no frame for 45s, closing the link"));
            if (client_) client_->close();
            return;
        }
        send(encodeFrame(FrameType::ping));
        pingTick();
    });
}

void AgentSession::probe() {
    const std::uint64_t framesBefore = framesReceived_;
    if (channel_) send(encodeFrame(FrameType::ping));
    std::weak_ptr<SessionBase> weak = weak_from_this();
    probeTimer_ = clock_.startTimer(kProbeWait, [this, weak, framesBefore] {
        if (!weak.lock()) return;
        // Any frame within the wait counts as an answer, not just a reply to the ping. A session
        // that is not connected is left alone, as there is no working link to close.
        if (framesReceived_ == framesBefore && state() == LinkState::connected) {
            logLine(QStringLiteral("probe: no answer in 4s, reconnecting"));
            if (client_) client_->close();
        } else {
            logLine(QStringLiteral("probe: link alive"));
        }
    });
}

void AgentSession::write(const QByteArray& bytes) {
    if (bytes.isEmpty()) return;
    if (!channel_) {
        // Input typed without a channel is not queued for later; it is only reported, with true
        // for not sent.
        noteInput(bytes.size(), true);
        return;
    }
    // Large pastes go in frames of at most the protocol's payload limit.
    for (qsizetype at = 0; at < bytes.size(); at += static_cast<qsizetype>(kMaxFramePayload)) {
        const QByteArray part = bytes.mid(at, static_cast<qsizetype>(kMaxFramePayload));
        send(encodeFrame(FrameType::input,
                         ByteView(reinterpret_cast<const std::uint8_t*>(part.constData()),
                                  static_cast<std::size_t>(part.size()))));
    }
    noteInput(bytes.size(), false);
}

void AgentSession::resize(int cols, int rows) {
    // The base class is told even without a channel. Nothing is sent then, and the next hello
    // carries cols_ and rows_.
    SessionBase::resize(cols, rows);
    if (channel_)
        send(encodeResize(static_cast<std::uint16_t>(cols), static_cast<std::uint16_t>(rows)));
}

}  // namespace ostrel
