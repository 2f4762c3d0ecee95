#pragma once

// Two throwaway sshd servers (a target and a jump host), our device key authorised on both,
// and an OpenSSH client configuration that reaches them the same way, for side-by-side runs.

#include <QFile>
#include <QTemporaryDir>
#include <memory>

#include "core/keys/ed25519_key.h"
#include "core/ssh/connect_ssh.h"
#include "support/sshd_fixture.h"

namespace ostrel::bench {

struct SshBenchSetup {
    Ed25519Key key = Ed25519Key::generate();
    std::unique_ptr<test::Sshd> target;
    std::unique_ptr<test::Sshd> jump;
    QTemporaryDir dir;
    QString sshConfig;
    QString extraConfig;  // more sshd_config lines for both servers

    bool start() {
        test::SshdOptions options;
        options.authorizedKeys << key.authorizedKey();
        options.extraConfig = extraConfig;
        target = std::make_unique<test::Sshd>(options);
        jump = std::make_unique<test::Sshd>(options);
        if (!target->start() || !jump->start()) return false;
        const QString keyFile = dir.filePath(QStringLiteral("id_ed25519"));
        SshKey identity = key.identity();
        if (ssh_pki_export_privkey_file(identity.get(), nullptr, nullptr, nullptr,
                                        keyFile.toUtf8().constData()) != SSH_OK)
            return false;
        QFile::setPermissions(keyFile, QFile::ReadOwner | QFile::WriteOwner);
        sshConfig = dir.filePath(QStringLiteral("ssh_config"));
        QFile config(sshConfig);
        config.open(QIODevice::WriteOnly);
        config.write(QStringLiteral("Host target jumped\n  HostName 127.0.0.1\n  Port %1\n"
                                    "Host jumped\n  ProxyJump jump\n"
                                    "Host jump\n  HostName 127.0.0.1\n  Port %2\n"
                                    "Host *\n  User %3\n  IdentityFile %4\n  IdentitiesOnly yes\n"
                                    "  UserKnownHostsFile /dev/null\n  StrictHostKeyChecking no\n"
                                    "  BatchMode yes\n  LogLevel ERROR\n")
                         .arg(target->port())
                         .arg(jump->port())
                         .arg(test::Sshd::keyUser(), keyFile)
                         .toUtf8());
        return true;
    }

    // Our options for the target, pinned like a saved host; through the jump host if asked.
    ConnectOptions options(bool throughJump) const {
        auto make = [this](const test::Sshd& sshd) {
            ConnectOptions o;
            o.addresses = {QStringLiteral("127.0.0.1")};
            o.port = sshd.port();
            o.user = test::Sshd::keyUser();
            o.identities = std::vector{
                SshIdentity(key.identity().release(), [](ssh_key k) { ssh_key_free(k); })};
            o.fingerprint = sshd.hostFingerprint();
            return o;
        };
        ConnectOptions options = make(*target);
        if (throughJump) options.via = std::make_shared<ConnectOptions>(make(*jump));
        return options;
    }
};

}  // namespace ostrel::bench
