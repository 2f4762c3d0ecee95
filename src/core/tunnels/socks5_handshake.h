#pragma once

// The server side of a SOCKS5 handshake (no authentication, CONNECT only) as a plain state
// machine: it says how many bytes it needs next, takes exactly that many, and tells what
// to answer. No sockets, so every byte sequence can be fed to it in tests and fuzzing.

#include <QByteArray>
#include <QString>

namespace ostrel {

enum class SocksReply : char {
    succeeded = 0,
    connectionRefused = 5,
    commandNotSupported = 7,
    addressTypeNotSupported = 8,
};

// The ten bytes of a reply: version, code, reserved, IPv4 type, a zero address and port.
QByteArray socksReply(SocksReply code);

class Socks5Handshake {
public:
    enum class Phase { greeting, methods, request, addressLength, address, port, connect, failed };

    // Bytes the next `take` wants; 0 once the handshake is over (connect or failed).
    int need() const;
    // Takes exactly need() bytes; gives what to send to the client now (may be empty).
    QByteArray take(const QByteArray& bytes);

    Phase phase() const { return phase_; }
    bool failed() const { return phase_ == Phase::failed; }
    // Why it failed; never shown, it only ends the attempt.
    const QString& failure() const { return failure_; }
    // The destination, once the phase is connect.
    const QString& host() const { return host_; }
    int port() const { return port_; }

private:
    QByteArray fail(QString why, QByteArray answer = {});
    QByteArray requestComplete();

    Phase phase_ = Phase::greeting;
    int methods_ = 0;
    int command_ = 0;
    int addressType_ = 0;
    int addressLength_ = 0;
    QString host_;
    int port_ = 0;
    QString failure_;
    bool nameRefused_ = false;
};

}  // namespace ostrel
