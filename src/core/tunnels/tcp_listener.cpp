/*
 * Opens an IPv4 listening socket, accepts connections in batches when the event loop reports it
 * readable, and passes each client descriptor to the handler, which must close it. Failures while
 * opening become a `SocketCallError` with the errno value, so callers can tell a busy port from
 * other errors.
 */
#include "core/tunnels/tcp_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <cstring>

namespace ostrel {

SocketCallError::SocketCallError(int code)
    : SshSocketError(QString::fromLocal8Bit(std::strerror(code))), code_(code) {}

TcpListener::TcpListener(bool allInterfaces, int port, Handler handler) : handler_(std::move(handler)) {
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (socket_ < 0) throw SocketCallError(errno);
    const int one = 1;
    ::setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(allInterfaces ? INADDR_ANY : INADDR_LOOPBACK);
    if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(socket_, 128) != 0) {
        // Saved first because `close()` may overwrite errno. The close is done by hand since the
        // destructor does not run when a constructor throws.
        const int error = errno;
        ::close(socket_);
        throw SocketCallError(error);
    }
    // With port 0 the system picks a free one; asking the socket makes `port()` give the real
    // number.
    socklen_t length = sizeof(address);
    ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    notifier_ = std::make_unique<QSocketNotifier>(socket_, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &TcpListener::acceptAll);
}

TcpListener::~TcpListener() {
    notifier_.reset();
    ::close(socket_);
}

void TcpListener::acceptAll() {
    // The bound lets other events run during a burst of connections; those still queued make the
    // notifier fire again.
    for (int i = 0; i < 64; ++i) {
        const int client = ::accept4(socket_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (client < 0) return;
        const int one = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        handler_(client);
    }
}

void closeGently(int socket) {
    ::shutdown(socket, SHUT_WR);
    char scratch[4096];
    // At most 16 × 4096 bytes (64 KiB) are discarded, so a peer that keeps sending cannot hold the
    // loop here.
    for (int i = 0; i < 16 && ::recv(socket, scratch, sizeof(scratch), MSG_DONTWAIT) > 0; ++i) {
    }
    ::close(socket);
}

}  // namespace ostrel
