#pragma once

// A throwaway sshd that hands out pairing codes as the real agent does: each code's one-time
// key sits in authorized_keys, restricted to the agent's pair command, which installs the
// device key it is sent and retires the one-time key. With the agent stand-in the codes are
// made here; with the real agent (OSTREL_TEST_AGENT) its own `ostrel-ssh pair` makes them,
// and sshd reads the file it keeps, ~/.ssh/authorized_keys of the server's home.

#include <QProcess>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "core/keys/ed25519_key.h"
#include "support/sshd_fixture.h"

namespace ostrel::test {


class PairingServer {
public:
    PairingServer();
    ~PairingServer();

    bool start();
    Sshd& sshd() { return sshd_; }
    QString keysFile() const;
    QString authorizedKeys() const;

    // A new pairing: its one-time key goes into authorized_keys; gives the code. `name`
    // nothing: the code has no "n"; `fingerprint` nothing: the server's own.
    QString newCode(std::optional<QString> name = QStringLiteral("test server"),
                    const QString& addresses = QStringLiteral("127.0.0.1"),
                    std::optional<QString> fingerprint = std::nullopt);
    // The request the stand-in received for the last code, or "" when none came.
    QString lastRequest() const;
    // Whether a request for the last code reached the agent: the stand-in recorded it, or the
    // real agent used up the one-time key (its answer retires the key before replying).
    bool requestArrived() const;
    // The authorized_keys line of `key` as the real agent writes it for a paired device
    // named `device`: no limits, the agent's tag, name, platform and date.
    bool holdsAgentDeviceLine(const Ed25519Key& key, const QString& device) const;
    QString lastId() const { return lastId_; }

private:
    QString standInCode(const std::optional<QString>& name, const QString& addresses,
                        const std::optional<QString>& fingerprint);
    QString agentCode(const std::optional<QString>& name, const QString& addresses,
                      const std::optional<QString>& fingerprint);

    Sshd sshd_;
    // The real agent's waiting `pair` commands: they go before the server's home does.
    std::vector<std::unique_ptr<QProcess>> pairing_;
    QString lastId_;
    int count_ = 0;
};

}  // namespace ostrel::test
