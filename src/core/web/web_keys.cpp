/*
 * Builds the agent commands that add and revoke a browser key on a server, runs them through
 * runRemote and interprets the output. Adding goes from webAddCommand through runRemote to
 * lastJsonLine and agentAnswer; when no JSON line is found, the exit status and the text decide
 * which error is thrown. The key line and the name are shell-quoted, while the confirmation code
 * and the device id go in bare after a pattern check in installWebKey and revokeWebKey.
 */
#include "core/web/web_keys.h"

#include <QRegularExpression>
#include <QStringList>

#include "core/agent_sessions/agent_session_info.h"
#include "core/devicekeys/device_key_install.h"
#include "core/diag/diag.h"
#include "core/util/json.h"
#include "core/util/sh_quote.h"
#include "ostrel_core/bounded_json.h"

namespace ostrel {

namespace {

// $HOME and $PATH are left for the remote shell to expand, which it does inside double quotes. The
// prefix lets an agent in ~/.local/bin be found when the session's own PATH lacks that directory.
const QString kAgent = QStringLiteral("env PATH=\"$HOME/.local/bin:$PATH\" ostrel-ssh");

// The agent's own words as the user may see them after "Key not added: ".
constexpr qsizetype kMaxShownError = 200;

// The agent's refusal made safe to show.
QString shownError(const ParsedJson& answer) {
    const auto message = answer.find("error");
    // An empty result makes agentAnswer fall back to "agent refused".
    if (message == answer.end() || !message->is_string()) return {};
    return plainServerText(fromStd(message->get<std::string>())).trimmed().left(kMaxShownError);
}

// The last line of the output that begins with "{", if any.
std::optional<QString> lastJsonLine(const QString& output) {
    const QStringList lines = output.trimmed().split(QLatin1Char('\n'));
    // Searched from the end, because stderr is merged into the output and other lines may surround
    // the answer: of "warning", "{...}" and "done" the middle one is returned.
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        const QString text = line->trimmed();
        if (text.startsWith(QLatin1Char('{'))) return text;
    }
    return std::nullopt;
}

// Success needs "ok" to be true and "device_id" to be a string. Anything else throws
// InstallFailed, with the agent's own error text if it gave one.
WebKeyResult agentAnswer(const QString& line) {
    const QByteArray bytes = line.toUtf8();
    const auto answer =
        tryParseBoundedJson(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
    if (!answer || !answer->is_object()) throw InstallFailed(QStringLiteral("agent refused"));
    const auto ok = answer->find("ok");
    const auto id = answer->find("device_id");
    if (ok != answer->end() && ok->is_boolean() && ok->get<bool>() && id != answer->end() &&
        id->is_string()) {
        const QString deviceId = fromStd(id->get<std::string>());
        // A key that could never be revoked must not be part of a grant: the agent's own
        // expiry is then the only way it goes.
        if (!isWebDeviceId(deviceId))
            throw InstallFailed(QStringLiteral("the agent gave an unusable device id"));
        // A missing or non-boolean "confirmed" reads as false and is no error here; installOn
        // decides whether that matters, since phone grants send no code to confirm.
        const auto confirmed = answer->find("confirmed");
        return WebKeyResult{deviceId,
                            confirmed != answer->end() && confirmed->is_boolean() &&
                                confirmed->get<bool>()};
    }
    const QString error = shownError(*answer);
    throw InstallFailed(error.isEmpty() ? QStringLiteral("agent refused") : error);
}

}  // namespace

bool isWebDeviceId(const QString& deviceId) {
    // "3fa9" passes; "3FA9", an empty id and one of 33 digits do not.
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{1,32}$"));
    return pattern.match(deviceId).hasMatch();
}

QString webAddCommand(const DeviceOffer& offer, std::int64_t until,
                      const std::optional<QString>& confirmation, bool view) {
    // The confirmation is appended unquoted further down, so a caller must have checked its
    // characters first, as installWebKey does.
    QString command = kAgent + QStringLiteral(" devices add --json --key ") +
                      shQuote(fromStd(offer.keyLine())) + QStringLiteral(" --name ") +
                      shQuote(fromStd(offer.name())) +
                      QStringLiteral(" --platform web --expires ") + QString::number(until);
    if (view) command += QStringLiteral(" --view");
    // Only base64url characters and "." (see WebLetIn): nothing the shell reads specially.
    if (confirmation) command += QStringLiteral(" --confirm ") + *confirmation;
    // installWebKey looks only at the output, so messages the agent prints to stderr have to be
    // merged into it.
    command += QStringLiteral(" 2>&1");
    return command;
}

// The offer is held by reference, so the caller must keep it alive while the task runs; installOn
// does so through the shared state.
Task<WebKeyResult> installWebKey(std::shared_ptr<SshClient> client, const DeviceOffer& offer,
                                 std::int64_t until, std::optional<QString> confirmation, bool view,
                                 Clock& clock) {
    if (confirmation) {
        static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9_.-]{1,200}$"));
        if (!safe.match(*confirmation).hasMatch())
            throw InstallFailed(QStringLiteral("bad confirmation code"));
    }
    const QString command = webAddCommand(offer, until, confirmation, view);
    Task<RemoteResult> running = runRemote(std::move(client), command, std::nullopt, clock);
    const RemoteResult result = co_await running;
    // The answer is looked at before the exit status, so a refusal that comes as JSON with a
    // non-zero exit still shows the agent's own words.
    if (const std::optional<QString> line = lastJsonLine(result.output)) {
        WebKeyResult key = agentAnswer(*line);
        Diag::write(QStringLiteral("web: browser key added (%1)")
                        .arg(key.confirmed ? QStringLiteral("confirmed")
                                           : QStringLiteral("not confirmed")));
        co_return key;
    }
    // 127 is the shell's status for a command that was not found. A missing agent and one that
    // does not know an option thus end in the same request to update.
    if (result.exitStatus == 2 || result.exitStatus == 127 ||
        result.output.contains(QStringLiteral("flag provided but not defined")))
        throw InstallFailed(QStringLiteral("agent 0.1.27+ (ostrel-ssh update)"));
    throw InstallFailed(QStringLiteral("agent: exit ") + QString::number(result.exitStatus));
}

Task<void> revokeWebKey(std::shared_ptr<SshClient> client, QString deviceId, Clock& clock) {
    // Whatever the agent or a stored list says, only a plain id reaches the shell.
    if (!isWebDeviceId(deviceId)) {
        // The caller sees a normal return, just as after a revoke that ran; this log line is the
        // only trace.
        Diag::write(QStringLiteral("web: revoke skipped, not a device id"));
        co_return;
    }
    Task<RemoteResult> running =
        runRemote(std::move(client), kAgent + QStringLiteral(" revoke ") + deviceId,
                  std::nullopt, clock);
    co_await running;
}

}  // namespace ostrel
