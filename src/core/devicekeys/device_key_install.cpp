/*
 * Adds a device's public key to the account on the server, over an SSH connection that is already
 * there. For a host in agent mode, installDeviceKey first asks the agent on the server, and turns
 * to a shell script that edits authorized_keys only when the agent gave no verdict and its exit
 * status is 2 or 127; other hosts get the script at once. Both commands go through runRemote,
 * which bounds each wait, collects the output and returns it with the exit status. A refusal or an
 * unexpected status leaves as InstallFailed.
 */
#include "core/devicekeys/device_key_install.h"

#include <QDateTime>
#include <QStringDecoder>
#include <QStringList>

#include "core/agent_sessions/agent_session_info.h"
#include "core/async/timeout.h"
#include "core/diag/diag.h"
#include "core/ssh/ssh_channel.h"
#include "core/ssh/ssh_errors.h"
#include "core/util/json.h"
#include "l10n/app_localizations.h"
#include "ostrel_core/bounded_json.h"
#include "ostrel_core/bytes.h"

namespace ostrel {

namespace {

// The agent's own words as the user may see them after "Key not added: ".
constexpr qsizetype kMaxShownError = 200;

QString b16(const Bytes& bytes) {
    return QString::fromStdString(hexEncode(bytes));
}

// Other characters are dropped, not replaced, so that the word can stand unquoted in the key line:
// "linux-x86" becomes "linuxx86".
QString platformWord(const std::string& platform) {
    QString word;
    for (const char c : platform)
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) word += QLatin1Char(c);
    return word.isEmpty() ? QStringLiteral("unknown") : word;
}

// What one command run collects while its channel lives.
struct Run {
    // Raw bytes, decoded once at the end, so a character split between two chunks does no harm.
    QByteArray output;
    // Settled by the end of output, the close, too much output or the time limit.
    Promise<void> outputEnded;
    // Resolved by the close or by the finish limit, never rejected.
    Promise<void> finished;
};

[[noreturn]] void badAnswer(const QString& why) {
    throw JsonFormatError(QStringLiteral("agent answer ") + why);
}

// The agent's verdict when its output holds a JSON line: true when it took the key; throws
// InstallFailed with its refusal. Nothing when there is no such line.
std::optional<bool> agentVerdict(const QString& output) {
    const QStringList lines = output.trimmed().split(QLatin1Char('\n'));
    // Searched from the end, so text printed before the answer, such as a login greeting, is
    // skipped. The last line that starts with a brace decides: if it does not parse, earlier lines
    // are not tried.
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        const QString text = line->trimmed();
        if (!text.startsWith(QLatin1Char('{'))) continue;
        const QByteArray bytes = text.toUtf8();
        ParsedJson answer;
        try {
            answer = parseBoundedJson(
                std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
        } catch (const BoundedJsonError&) {
            badAnswer(QStringLiteral("is not JSON"));
        }
        if (!answer.is_object()) badAnswer(QStringLiteral("is not an object"));
        const auto ok = answer.find("ok");
        // Only a boolean true is success; a missing "ok", or one holding 1 or "true", counts as a
        // refusal.
        if (ok != answer.end() && ok->is_boolean() && ok->get<bool>()) return true;
        QString error;
        const auto message = answer.find("error");
        if (message != answer.end() && message->is_string())
            error = plainServerText(fromStd(message->get<std::string>()))
                        .trimmed()
                        .left(kMaxShownError);
        throw InstallFailed(error.isEmpty() ? QStringLiteral("agent refused") : error);
    }
    return std::nullopt;
}

}  // namespace

QString RemoteOutputError::text(const AppLocalizations& l10n) const {
    return l10n.remoteOutputUnusable();
}

// The base is initialised before the member, so the message is built before `error` is moved from.
InstallFailed::InstallFailed(QString error)
    : OstrelError(QStringLiteral("Key not added: ") + error), error(std::move(error)) {}

QString InstallFailed::text(const AppLocalizations& l10n) const {
    return l10n.installKeyNotAdded(error);
}

QString deviceKeyLine(const DeviceOffer& offer, const QString& tag, const QDate& utcDate) {
    // The space after the key is needed: plainAddScript searches for the key with a space behind
    // it to see whether it is already there.
    return fromStd(offer.keyLine()) + QStringLiteral(" ostrel-ssh-device:") + tag +
           QStringLiteral(" name=\"") + fromStd(offer.name()) + QLatin1Char('"') +
           QStringLiteral(" platform=") + platformWord(offer.platform()) +
           QStringLiteral(" added=") + utcDate.toString(Qt::ISODate);
}

QString deviceKeyLine(const DeviceOffer& offer) {
    return deviceKeyLine(offer, b16(randomBytes(4)), QDateTime::currentDateTimeUtc().date());
}

// The PATH prefix lets the agent be found in ~/.local/bin even when the remote shell does not have
// that folder on its path.
QString agentAddCommand(const DeviceOffer& offer) {
    return QStringLiteral(
               "env PATH=\"$HOME/.local/bin:$PATH\" ostrel-ssh devices add --json --key ") +
           shQuote(fromStd(offer.keyLine())) + QStringLiteral(" --name ") +
           shQuote(fromStd(offer.name())) + QStringLiteral(" --platform ") +
           shQuote(fromStd(offer.platform()));
}

QString plainAddScript(const DeviceOffer& offer) {
    QString script;
    script += QStringLiteral("key=") + shQuote(fromStd(offer.keyLine())) + u'\n';
    script += QStringLiteral("line=") + shQuote(deviceKeyLine(offer)) + u'\n';
    // Whatever the script has to create, the folder or the file, is then open to its owner only.
    script += QStringLiteral("umask 077\n");
    script += QStringLiteral("f=\"$HOME/.ssh/authorized_keys\"\n");
    script += QStringLiteral("mkdir -p \"$HOME/.ssh\" && touch \"$f\" || exit 3\n");
    // -F takes the key as plain text, and the space after it keeps a key from matching a longer
    // one that starts the same way.
    script += QStringLiteral("if grep -qF \"$key \" \"$f\"; then echo exists; exit 0; fi\n");
    // Command substitution strips a final newline, so a non-empty result means the last line is
    // unfinished; without the added newline the new key would be glued to it.
    script += QStringLiteral(
        "if [ -s \"$f\" ] && [ -n \"$(tail -c1 \"$f\")\" ]; then echo >> \"$f\"; fi\n");
    script += QStringLiteral("printf '%s\\n' \"$line\" >> \"$f\" && echo ok\n");
    return script;
}

Task<RemoteResult> runRemote(std::shared_ptr<SshClient> client, QString command,
                             std::optional<QString> input, Clock& clock, RemoteLimits limits) {
    // A channel that opens after the limit has no one left to use it, so it is closed on arrival.
    Task<std::shared_ptr<SshChannel>> opening = withTimeout(
        client->openExec(command), clock, limits.open, QStringLiteral("Opening a command channel"),
        [](std::shared_ptr<SshChannel>& late) { late->close(); });
    std::shared_ptr<SshChannel> channel = co_await opening;

    auto run = std::make_shared<Run>();
    const qsizetype maxOutput = limits.maxOutput;
    // The handlers capture `run` but not the channel: a shared pointer to it inside its own
    // connections would keep it alive.
    SshChannel* raw = channel.get();
    QObject::connect(raw, &SshChannel::stdoutData, raw, [run, maxOutput](const QByteArray& data) {
        if (run->outputEnded.isSettled()) return;
        // Checked before appending, so the limit itself is still allowed: with a limit of 10 and 8
        // bytes held, 2 more fit and 3 more fail.
        if (run->output.size() + data.size() > maxOutput) {
            run->outputEnded.reject(RemoteOutputError(QStringLiteral("command output too long")));
            return;
        }
        run->output += data;
    });
    // Read and dropped: taking it keeps the channel's window open.
    QObject::connect(raw, &SshChannel::stderrData, raw, [](const QByteArray&) {});
    QObject::connect(raw, &SshChannel::eof, raw, [run] { run->outputEnded.resolve(); });
    QObject::connect(raw, &SshChannel::closed, raw, [run](const QString& error) {
        // This matters when the channel closes without an eof first; otherwise the waiting below
        // would last until the output limit.
        if (error.isEmpty())
            run->outputEnded.resolve();
        else
            run->outputEnded.reject(SshError(error));
        run->finished.resolve();
    });
    channel->start();
    if (input) channel->write(input->toUtf8());
    // Without the end of input, `sh -s` would go on waiting for more script.
    channel->sendEof();

    std::exception_ptr failure;
    {
        // Started once and not renewed by new data, so it bounds the whole output, not the gaps in
        // it.
        TimerHandle outputLimit = clock.startTimer(limits.output, [run] {
            run->outputEnded.reject(TimeoutError(QStringLiteral("Remote command")));
        });
        try {
            Task<void> ended = run->outputEnded.task();
            co_await ended;
        } catch (...) {
            // Kept rather than thrown on at once, so that the channel is closed first.
            failure = std::current_exception();
        }
    }
    if (!failure) {
        // The exit status comes just before the close; a server that never sends it only
        // costs the wait.
        TimerHandle finishLimit =
            clock.startTimer(limits.finish, [run] { run->finished.resolve(); });
        Task<void> finishing = run->finished.task();
        co_await finishing;
    }
    const std::optional<int> status = channel->exitStatus();
    channel->close();
    if (failure) std::rethrow_exception(failure);

    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    RemoteResult result;
    // The conversion happens on this assignment, so hasError() is meaningful only after it.
    result.output = decoder.decode(run->output);
    if (decoder.hasError()) throw RemoteOutputError(QStringLiteral("command output is not UTF-8"));
    // With -1 for a missing status, neither the success check nor the fallback check in
    // installDeviceKey can match.
    result.exitStatus = status.value_or(-1);
    co_return result;
}

Task<void> installDeviceKey(std::shared_ptr<SshClient> client, const Host& host,
                            const DeviceOffer& offer, Clock& clock) {
    // Copies: the caller's records may change while this waits.
    const SessionMode mode = host.mode;
    const QString hostId = host.id;
    // Both are built before the first wait, even if one goes unused, because `offer` is a
    // reference.
    const QString agentCommand = agentAddCommand(offer);
    const QString script = plainAddScript(offer);

    if (mode == SessionMode::agent) {
        Task<RemoteResult> asking = runRemote(client, agentCommand, std::nullopt, clock);
        const RemoteResult agent = co_await asking;
        // Tests whether there is a verdict, not its value: the only value returned is true, and a
        // refusal has already thrown.
        if (agentVerdict(agent.output)) {
            Diag::write(QStringLiteral("devicekeys: key added by the agent"), hostId);
            co_return;
        }
        // 127 is the shell's status for a command it cannot find. Any other status but 2 ends the
        // attempt, even 0, since no answer confirmed the key.
        if (agent.exitStatus != 2 && agent.exitStatus != 127)
            throw InstallFailed(QStringLiteral("agent: exit ") + QString::number(agent.exitStatus));
        Diag::write(
            QStringLiteral("devicekeys: agent missing or too old (exit %1), using authorized_keys")
                .arg(agent.exitStatus),
            hostId);
    }

    Task<RemoteResult> appending = runRemote(client, QStringLiteral("sh -s"), script, clock);
    const RemoteResult plain = co_await appending;
    // Only the last line counts: "Welcome", then "exists", gives "exists".
    const QString last = plain.output.trimmed().section(QLatin1Char('\n'), -1).trimmed();
    if (plain.exitStatus == 0 &&
        (last == QStringLiteral("ok") || last == QStringLiteral("exists"))) {
        Diag::write(QStringLiteral("devicekeys: authorized_keys %1").arg(last), hostId);
        co_return;
    }
    throw InstallFailed(QStringLiteral("authorized_keys: exit ") +
                        QString::number(plain.exitStatus));
}

}  // namespace ostrel
