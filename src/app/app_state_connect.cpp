// AppState: connection options of saved hosts, and opening clients for features.

#include <QPointer>

#include "app/app_state.h"
#include "core/diag/diag.h"
#include "core/ssh/ssh_client.h"

namespace ostrel {

namespace {
// Moves the key out of its sole owner into a shared one, so that copies of the options can hold
// the same identity; ssh_key_free runs when the last holder goes.
SshIdentity shared(SshKey key) { return SshIdentity(key.release(), [](ssh_key k) { ssh_key_free(k); }); }
}  // namespace

// The chain starts with the target's own id in `visited`, so a jump reference leading back to it
// is cut off. `ask` is copied before `onTrust` is moved from; for the target itself both are the
// same question.
Task<ConnectOptions> AppState::optionsFor(HostPtr host, TrustCallback onTrust, HostPasswordCallback onPassword) {
    TrustCallback ask = onTrust;
    return hostOptions(host, std::move(onTrust), std::move(ask), std::move(onPassword), {host->id});
}

Task<ConnectOptions> AppState::hostOptions(HostPtr host, TrustCallback onTrust, TrustCallback ask,
                                           HostPasswordCallback onPassword, QStringList visited) {
    ConnectOptions options;
    std::optional<QString> password;
    if (host->auth == AuthMethod::password)
        password = co_await secrets_->read(QStringLiteral("pw_") + host->id);

    switch (host->auth) {
        case AuthMethod::deviceKey:
            // Also reached through the recursion below, so one jump host with device key login
            // makes the whole call fail while the keyring is unavailable.
            if (!deviceKeyAvailable()) throw KeyringUnavailable();
            options.identities = std::vector{shared(deviceKey_.identity())};
            break;
        case AuthMethod::password: break;
        case AuthMethod::key:
            if (host->keyId) {
                // A key id that yields no key leaves the identities unset, and the options are
                // still built.
                if (SshKey key = co_await keys_.identity(*host->keyId))
                    options.identities = std::vector{shared(std::move(key))};
            }
            break;
    }

    // A jump host already on the way (a cycle) is left out: the host is then reached
    // directly. So is a sixth one: chains are as long as jumpChain says, and no longer.
    HostPtr jump = hostById(host->jumpHostId);
    // `visited` counts the target too: with five jump hosts taken it holds six ids, and 6 <= 5
    // turns the next one away.
    if (jump && !visited.contains(jump->id) && visited.size() <= kMaxJumpHosts) {
        visited << jump->id;
        // Wraps the caller's question, not `onTrust`: inside a chain `onTrust` is the
        // enclosing hop's wrapper, which would pin this hop's key on that hop too.
        TrustCallback trustForJump;
        if (ask) {
            trustForJump = [this, jump, ask](QString keyType, QString fingerprint, QString label,
                                             QString hostPort) {
                return trustJumpHost(jump, ask, keyType, fingerprint, label, hostPort);
            };
        }
        // The recursion fills `via` from the nearest jump host outwards.
        options.via = std::make_shared<ConnectOptions>(
            co_await hostOptions(jump, std::move(trustForJump), ask, onPassword, visited));
    }

    if (onPassword && host->auth == AuthMethod::password) {
        // Binds this host and its saved password, so each hop with password login asks about its
        // own host.
        options.onPassword = [onPassword, host, password] { return onPassword(host, password); };
    }
    options.addresses = host->addresses;
    options.port = host->port;
    options.user = host->user;
    options.password = password;
    options.fingerprint = host->fingerprint;
    options.onTrust = std::move(onTrust);
    options.label = host->name;
    options.clock = clock_;
    options.limits = sshLimits_;
    co_return options;
}

Task<std::optional<bool>> AppState::trustJumpHost(HostPtr jump, TrustCallback onTrust, QString keyType,
                                                  QString fingerprint, QString label, QString hostPort) {
    // The question may stay open for long, and the state can be destroyed meanwhile; `alive` is
    // checked before `this` is used again.
    QPointer<AppState> alive(this);
    const std::optional<bool> answer = co_await onTrust(keyType, fingerprint, label, hostPort);
    // Only a plain yes pins: neither no nor an empty answer does, and a key pinned earlier is not
    // replaced.
    if (answer == true && !jump->fingerprint && alive) {
        jump->fingerprint = fingerprint;
        try {
            co_await persist();
        } catch (const std::exception& e) {
            // A failed save does not undo the trust: the fingerprint stays in memory and the
            // answer still reaches the connection.
            Diag::write(QStringLiteral("saving the trusted jump host key failed: ") + QString::fromUtf8(e.what()));
        }
    }
    co_return answer;
}

Task<std::shared_ptr<SshClient>> AppState::openClient(HostPtr host, TrustCallback onTrust) {
    QPointer<AppState> alive(this);
    ConnectOptions options = co_await optionsFor(host, std::move(onTrust));
    Connected connected = co_await connectSsh(std::move(options));
    connected.client->setDiagHost(host->id);
    // Pins only where none was pinned before, and only if the state outlived the connecting.
    if (alive && !host->fingerprint && !connected.fingerprint.isEmpty()) {
        host->fingerprint = connected.fingerprint;
        // Detached, so the caller gets its client without waiting for the file to be written.
        persist().detach();
    }
    co_return connected.client;
}

}  // namespace ostrel
