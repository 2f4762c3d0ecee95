/*
 * Turns a host name and port into a connected socket. connectTcp puts a time limit around
 * connectAny, which resolves the name and tries the addresses in lookup order until one connects.
 * The steps are coroutines waiting on promises that a Qt lookup callback and a socket notifier
 * resolve, so they need a running event loop. An address that fails does not end the attempt; its
 * error is kept in case no other address works.
 */
#include "core/ssh/tcp_connect.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QHostInfo>
#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <memory>

#include "core/async/timeout.h"
#include "core/ssh/ssh_errors.h"

namespace ostrel {

namespace {

Task<QList<QHostAddress>> resolve(QString host) {
    QHostAddress literal;
    // A numeric address skips the lookup and becomes a list of one.
    if (literal.setAddress(host)) co_return QList<QHostAddress>{literal};
    Promise<QHostInfo> promise;
    // The context object ties the callback to this thread's event loop. It goes through
    // deleteLater because the callback is still running on its behalf.
    auto* context = new QObject;
    QHostInfo::lookupHost(host, context, [promise, context](const QHostInfo& info) {
        promise.resolve(info);
        context->deleteLater();
    });
    const QHostInfo info = co_await promise.task();
    // An empty result counts as a failure too, so connectAny has at least one address to try.
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty())
        throw SshSocketError(QStringLiteral("Host not found: ") + host);
    co_return info.addresses();
}

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// One non-blocking connect; gives the socket once it is connected.
Task<int> connectAddress(QHostAddress address, int port) {
    // The storage is large enough for either address family; length tells connect how much of it
    // is used.
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(static_cast<uint16_t>(port));
        const Q_IPV6ADDR raw = address.toIPv6Address();
        std::memcpy(&in6->sin6_addr, raw.c, 16);
        in6->sin6_scope_id = address.scopeId().toUInt();
        length = sizeof(sockaddr_in6);
    } else {
        auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
        in4->sin_family = AF_INET;
        in4->sin_port = htons(static_cast<uint16_t>(port));
        in4->sin_addr.s_addr = htonl(address.toIPv4Address());
        length = sizeof(sockaddr_in);
    }

    const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) throw SshSocketError(systemError(errno));
    // Closes the descriptor whenever an exception leaves the function, until -1 is stored to
    // release it.
    auto owned = std::shared_ptr<int>(new int(fd), [](int* p) {
        if (*p >= 0) ::close(*p);
        delete p;
    });
    // EINPROGRESS is the normal answer of a non-blocking connect; the outcome is read later from
    // SO_ERROR.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 && errno != EINPROGRESS)
        throw SshSocketError(systemError(errno));

    Promise<int> writable;
    auto notifier = std::make_shared<QSocketNotifier>(fd, QSocketNotifier::Write);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(),
                     [writable, raw = notifier.get()] {
                         // A connected socket stays writable, so the notifier would otherwise keep
                         // firing.
                         raw->setEnabled(false);
                         writable.resolve(0);
                     });
    co_await writable.task();
    notifier.reset();

    // Becoming writable only means that the attempt has ended; SO_ERROR says how, with 0 for
    // success.
    int error = 0;
    socklen_t errorLength = sizeof(error);
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &errorLength) != 0) error = errno;
    if (error != 0) throw SshSocketError(systemError(error));
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    *owned = -1;  // handed over to the caller
    co_return fd;
}

Task<int> connectAny(QString host, int port) {
    const QList<QHostAddress> addresses = co_await resolve(host);
    std::exception_ptr lastError;
    for (const QHostAddress& address : addresses) {
        try {
            co_return co_await connectAddress(address, port);
        } catch (...) {
            lastError = std::current_exception();
        }
    }
    // lastError is set here: resolve gives no empty list, and getting this far means each address
    // threw.
    std::rethrow_exception(lastError);
}

}  // namespace

Task<int> connectTcp(QString host, int port, Clock& clock, Clock::Duration limit) {
    const QString what = QStringLiteral("connecting to %1:%2").arg(host).arg(port);
    // A socket that connects after the time limit is closed at once.
    return withTimeout<int>(connectAny(host, port), clock, limit, what, [](int& fd) { ::close(fd); });
}

}  // namespace ostrel
