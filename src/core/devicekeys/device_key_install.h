#pragma once

// Putting another device's public key on a server this device can already log in to: through
// the agent, which records the device by name and platform, or, without an agent, by
// appending one line to ~/.ssh/authorized_keys with a short POSIX shell script. Also the
// remote-command runner and the shell quoting that browser keys use too.

#include <QDate>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

#include "core/async/clock.h"
#include "core/async/task.h"
#include "core/errors/errors.h"
#include "core/model/host.h"
#include "core/ssh/ssh_client.h"
#include "ostrel_core/device_offer.h"
#include "core/util/sh_quote.h"

namespace ostrel {

struct RemoteResult {
    int exitStatus = -1;  // -1 when the server reported none
    QString output;       // standard output, strict UTF-8
};

struct RemoteLimits {
    Clock::Duration open = std::chrono::seconds(15);    // until the channel is open
    Clock::Duration output = std::chrono::seconds(20);  // until standard output has ended
    Clock::Duration finish = std::chrono::seconds(5);   // then for the exit status; not an error
    // A longer standard output is not an answer of ours.
    qsizetype maxOutput = 1024 * 1024;
};

// The command's output broke the rules: longer than the limit, or not UTF-8.
class RemoteOutputError : public OstrelError {
public:
    using OstrelError::OstrelError;
    QString text(const AppLocalizations& l10n) const override;
};

// Runs `command` in an exec channel of `client`, writes `input` to it and ends its input, and
// collects standard output (standard error is read and dropped, so a talkative command
// cannot stall on a full window). Throws TimeoutError, RemoteOutputError, or the SSH errors.
// The channel is closed in every case; the connection stays open.
Task<RemoteResult> runRemote(std::shared_ptr<SshClient> client, QString command,
                             std::optional<QString> input = {}, Clock& clock = Clock::system(),
                             RemoteLimits limits = {});

// A server did not take the key. `error` is what follows "Key not added: " (the agent's own
// words, made plain, or an exit status); it is not translated.
class InstallFailed : public OstrelError {
public:
    explicit InstallFailed(QString error);
    // "Key not added: " + error, in the user's language.
    QString text(const AppLocalizations& l10n) const override;

    QString error;
};

// Puts the offer's key on the server behind `client`: through the agent for agent hosts
// (falling back to authorized_keys when the agent is missing or too old), else through
// authorized_keys. Throws InstallFailed, or runRemote's errors.
Task<void> installDeviceKey(std::shared_ptr<SshClient> client, const Host& host,
                            const DeviceOffer& offer, Clock& clock = Clock::system());

// `env PATH="$HOME/.local/bin:$PATH" ostrel-ssh devices add --json --key … --name …
// --platform …`, every value quoted.
QString agentAddCommand(const DeviceOffer& offer);
// The script run by `sh -s` that appends the key line unless the key is there already;
// prints "ok" or "exists" last. Uses a fresh tag and today's date (UTC).
QString plainAddScript(const DeviceOffer& offer);
// The authorized_keys line: key, " ostrel-ssh-device:" + tag, " name=\"…\"", " platform=…"
// (only a–z and 0–9, "unknown" when nothing is left), " added=YYYY-MM-DD".
QString deviceKeyLine(const DeviceOffer& offer);
QString deviceKeyLine(const DeviceOffer& offer, const QString& tag, const QDate& utcDate);

}  // namespace ostrel
