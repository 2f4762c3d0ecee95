#include "core/tunnels/socks5_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <optional>

#include "core/ssh/ssh_channel.h"
#include "core/ssh/ssh_errors.h"
#include "core/tunnels/socks5_handshake.h"
#include "core/tunnels/stream_join.h"
#include "core/tunnels/tcp_listener.h"

namespace ostrel {

namespace {

// Buffers what the client sends so the handshake can read exact byte counts. At most one
// read waits at a time; the socket's end or an error wakes it.
class Reader {
public:
    explicit Reader(int socket) : notifier_(socket, QSocketNotifier::Read), socket_(socket) {
        QObject::connect(&notifier_, &QSocketNotifier::activated, [this] { readSome(); });
    }
    ~Reader() { wake(); }

    Task<QByteArray> read(int n) {
        while (buffer_.size() < n) {
            if (closed_) throw SshSocketError(QStringLiteral("SOCKS: connection closed during handshake"));
            Promise<void> woken;
            waiter_ = woken;
            co_await woken.task();
        }
        QByteArray bytes = buffer_.left(n);
        buffer_.remove(0, n);
        co_return bytes;
    }

    // What the client sent beyond the handshake; reading stops here.
    QByteArray rest() {
        cancel();
        return std::exchange(buffer_, {});
    }
    void cancel() { notifier_.setEnabled(false); }

private:
    void readSome() {
        char chunk[4096];
        const ssize_t n = ::read(socket_, chunk, sizeof(chunk));
        if (n > 0) {
            // A handshake is at most a few hundred bytes: a client that floods before its
            // reply is not read any further until the join takes over.
            buffer_.append(chunk, n);
            if (buffer_.size() > 64 * 1024) notifier_.setEnabled(false);
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            closed_ = true;
            notifier_.setEnabled(false);
        }
        wake();
    }
    void wake() {
        if (auto waiter = std::exchange(waiter_, std::nullopt)) waiter->resolve();
    }

    QSocketNotifier notifier_;
    int socket_;
    QByteArray buffer_;
    bool closed_ = false;
    std::optional<Promise<void>> waiter_;
};

void send(int socket, const QByteArray& bytes) {
    // Replies are a few bytes on a fresh socket: the send buffer takes them whole.
    if (!bytes.isEmpty()) (void)::send(socket, bytes.constData(), bytes.size(), MSG_NOSIGNAL);
}

// Runs the handshake up to the destination: gives it, or nothing after answering (or not)
// a refusal.
Task<std::optional<Socks5Handshake>> negotiate(Reader& reader, int socket) {
    Socks5Handshake handshake;
    while (handshake.need() > 0) {
        const QByteArray bytes = co_await reader.read(handshake.need());
        send(socket, handshake.take(bytes));
    }
    if (handshake.failed()) co_return std::nullopt;
    co_return handshake;
}

struct Session {
    int socket;
    Reader reader;
    bool timedOut = false;
    explicit Session(int s) : socket(s), reader(s) {}
};

}  // namespace

Task<void> serveSocks5(int socket, SocksOpener opener, Clock& clock, Clock::Duration limit) {
    auto session = std::make_shared<Session>(socket);
    std::shared_ptr<SshChannel> channel;
    bool joined = false;
    {
        // The time limit: the socket is shut so the pending read ends at once.
        TimerHandle timer = clock.startTimer(limit, [weak = std::weak_ptr<Session>(session)] {
            if (auto s = weak.lock()) {
                s->timedOut = true;
                ::shutdown(s->socket, SHUT_RDWR);
            }
        });
        try {
            auto handshake = co_await negotiate(session->reader, socket);
            if (handshake && !session->timedOut) {
                try {
                    channel = co_await opener(handshake->host(), handshake->port());
                } catch (...) {
                    channel.reset();
                }
                if (session->timedOut) {
                    if (channel) channel->close();
                } else if (!channel) {
                    send(socket, socksReply(SocksReply::connectionRefused));
                } else {
                    send(socket, socksReply(SocksReply::succeeded));
                    joinSocketAndChannel(socket, channel, session->reader.rest());
                    joined = true;
                }
            }
        } catch (...) {
        }
    }
    if (!joined) {
        session->reader.cancel();
        closeGently(socket);
    }
}

}  // namespace ostrel
