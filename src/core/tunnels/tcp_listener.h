#pragma once

// A listening TCP socket on the event loop: every accepted connection goes to a handler
// as a non-blocking socket with TCP_NODELAY set (the handler owns it).

#include <QObject>
#include <functional>
#include <memory>

#include "core/ssh/ssh_errors.h"

class QSocketNotifier;

namespace ostrel {

// A socket call failed; carries the operating system's error code.
class SocketCallError : public SshSocketError {
public:
    explicit SocketCallError(int code);
    int code() const { return code_; }

private:
    int code_;
};

class TcpListener : public QObject {
    Q_OBJECT

public:
    using Handler = std::function<void(int socket)>;
    // Listens on 0.0.0.0 when `allInterfaces`, else on 127.0.0.1; throws SocketCallError.
    TcpListener(bool allInterfaces, int port, Handler handler);
    ~TcpListener() override;

    int port() const { return port_; }

private:
    void acceptAll();

    int socket_ = -1;
    int port_ = 0;
    Handler handler_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

// Closes a socket so that what was written still leaves: no reset for unread input.
void closeGently(int socket);

}  // namespace ostrel
