#pragma once

// From connection options to an authenticated client: addresses tried in turn (or raced
// when the host key is pinned), directly or through jump hosts, with the host key checked
// against the pinned fingerprint or trusted by the user.

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/async/clock.h"
#include "core/async/task.h"
#include "core/ssh/ssh_client.h"

namespace ostrel {

// Asked when no fingerprint is pinned: key type, fingerprint, label, "address:port".
// true trusts the key; false or nothing declines it.
using TrustCallback = std::function<Task<std::optional<bool>>(QString keyType, QString fingerprint,
                                                              QString label, QString hostPort)>;

struct ConnectOptions {
    QStringList addresses;  // tried in order
    int port = 22;
    QString user;
    std::optional<std::vector<SshIdentity>> identities;
    std::optional<QString> password;
    std::optional<QString> fingerprint;  // pinned host key
    TrustCallback onTrust;
    std::shared_ptr<ConnectOptions> via;  // the jump host's options
    std::optional<QString> label;         // the host's name, for the trust question
    PasswordSource onPassword;
    // The clock and the time limits (8 s for TCP, a pinned handshake and a forwarded
    // channel; 16 s for authentication; 90 s for a handshake with a trust question).
    Clock* clock = &Clock::system();
    SshLimits limits;
};

struct Connected {
    std::shared_ptr<SshClient> client;
    QString address;      // the address that answered
    QString fingerprint;  // the host key seen, "" if none was
};

Task<Connected> connectSsh(ConnectOptions options);

}  // namespace ostrel
