#pragma once

// Stand-ins behind the forwards: small blocking servers on their own threads, and real
// clients (curl, nc) run while the event loop goes on.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QProcess>
#include <atomic>
#include <functional>
#include <thread>

#include "../ssh/ssh_test_support.h"
#include "core/tunnels/tunnel_runner.h"
#include "support/run_process.h"

namespace ostrel::test {

// Accepts connections on a loopback address (IPv4 or IPv6) and gives each to `serve` on
// the server's thread, one after another.
class ThreadServer {
public:
    using Serve = std::function<void(int socket)>;
    explicit ThreadServer(Serve serve, bool ipv6 = false) : serve_(std::move(serve)) {
        fd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        if (ipv6) {
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_addr = in6addr_loopback;
            ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
            socklen_t length = sizeof(a);
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
            port_ = ntohs(a.sin6_port);
        } else {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
            socklen_t length = sizeof(a);
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
            port_ = ntohs(a.sin_port);
        }
        ::listen(fd_, 128);
        thread_ = std::thread([this] {
            for (;;) {
                const int client = ::accept(fd_, nullptr, nullptr);
                if (client < 0) return;
                ++connections;
                std::thread([serve = serve_, client] {
                    serve(client);
                    ::close(client);
                }).detach();
            }
        });
    }
    ~ThreadServer() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }
    std::atomic<int> connections{0};

private:
    Serve serve_;
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

inline void writeAll(int socket, const QByteArray& data) {
    qsizetype at = 0;
    while (at < data.size()) {
        const ssize_t n = ::send(socket, data.constData() + at, data.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return;
        at += n;
    }
}

// HTTP/1.0: reads the request head, answers `body`, closes.
inline ThreadServer::Serve httpAnswer(QByteArray body) {
    return [body](int socket) {
        QByteArray request;
        char buffer[4096];
        while (!request.contains("\r\n\r\n")) {
            const ssize_t n = ::read(socket, buffer, sizeof(buffer));
            if (n <= 0) return;
            request.append(buffer, n);
        }
        writeAll(socket, "HTTP/1.0 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) +
                             "\r\nConnection: close\r\n\r\n" + body);
    };
}

// Reads until the client has finished sending, then answers with how much came and a long
// tail: only a client whose reverse direction stayed open gets it all.
inline QByteArray halfCloseAnswer(qsizetype received) {
    return "got " + QByteArray::number(received) + "\n" + QByteArray(300000, 'z') + "\nend\n";
}
inline void answerAfterEnd(int socket) {
    qsizetype received = 0;
    char buffer[4096];
    for (ssize_t n; (n = ::read(socket, buffer, sizeof(buffer))) > 0;) received += n;
    writeAll(socket, halfCloseAnswer(received));
}

// Runs a program while the event loop goes on (the forwards live on it).
inline ProcessResult runLive(const QString& program, const QStringList& arguments, const QByteArray& input = {},
                             int limitMs = 30000) {
    QProcess process;
    process.start(program, arguments);
    process.waitForStarted();
    if (!input.isEmpty()) process.write(input);
    process.closeWriteChannel();
    QByteArray out, err;
    waitUntil(
        [&] {
            out += process.readAllStandardOutput();
            err += process.readAllStandardError();
            return process.state() == QProcess::NotRunning;
        },
        limitMs);
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
    }
    out += process.readAllStandardOutput();
    err += process.readAllStandardError();
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, QString::fromUtf8(out),
            QString::fromUtf8(err)};
}

inline PortForward forwardOf(ForwardKind kind, int listen, int target = 0, bool all = false) {
    PortForward forward;
    forward.kind = kind;
    forward.l = listen;
    forward.h = kind == ForwardKind::dynamic ? QString() : QStringLiteral("127.0.0.1");
    forward.r = target;
    forward.all = all;
    return forward;
}

}  // namespace ostrel::test
