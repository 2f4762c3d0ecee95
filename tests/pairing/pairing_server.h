#pragma once

// A throwaway sshd with the agent stand-in that hands out pairing codes as the real agent
// does: each code's one-time key sits in authorized_keys, restricted to the agent's pair
// command, which installs the device key it is sent and retires the one-time key.

#include <QString>
#include <optional>

#include "support/sshd_fixture.h"

namespace ostrel::test {


class PairingServer {
public:
    PairingServer();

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
    QString lastId() const { return lastId_; }

private:
    Sshd sshd_;
    QString lastId_;
    int count_ = 0;
};

}  // namespace ostrel::test
