// MB/s of one large download through our local forward and through our SOCKS5 proxy, next
// to `ssh -L` and `ssh -D` on the same sshd with the same cipher; then many connections at
// once through the SOCKS5 proxy, none of which may fail.
//
// OSTREL_BENCH_FORWARD_MB (default 1024) sets the size of the download,
// OSTREL_BENCH_FORWARD_PARALLEL (default 100) the connections at once and
// OSTREL_BENCH_FORWARD_PARALLEL_KB (default 1024) what each of them carries.

#include <QCoreApplication>
#include <QProcess>
#include <atomic>
#include <thread>

#include "bench_support.h"
#include "core/ssh/ssh_client.h"
#include "ssh_bench_setup.h"
#include "tunnels/tunnel_test_support.h"

using namespace ostrel;
using namespace ostrel::bench;
using namespace ostrel::test;

namespace {

const QString kCipher = QStringLiteral("aes128-gcm@openssh.com");

qint64 envNumber(const char* name, qint64 fallback) {
    const QByteArray value = qgetenv(name);
    bool ok = false;
    const qint64 n = value.toLongLong(&ok);
    return ok && n > 0 ? n : fallback;
}

// Sends the number of bytes the client asks for (8 bytes, big-endian), then closes.
void sendAsked(int socket) {
    unsigned char header[8];
    qsizetype got = 0;
    while (got < 8) {
        const ssize_t n = ::read(socket, header + got, 8 - got);
        if (n <= 0) return;
        got += n;
    }
    qint64 left = 0;
    for (unsigned char byte : header) left = left << 8 | byte;
    static const QByteArray block(256 * 1024, 'x');
    while (left > 0) {
        const ssize_t n = ::send(socket, block.constData(), std::min<qint64>(left, block.size()), MSG_NOSIGNAL);
        if (n <= 0) return;
        left -= n;
    }
}

int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool readExactly(int fd, char* out, qsizetype n) {
    for (qsizetype got = 0; got < n;) {
        const ssize_t r = ::read(fd, out + got, n - got);
        if (r <= 0) return false;
        got += r;
    }
    return true;
}

// Through a SOCKS5 proxy on `port` to 127.0.0.1:`target`; -1 when refused.
int socksConnect(int port, int target) {
    const int fd = connectTo(port);
    if (fd < 0) return -1;
    const unsigned char request[] = {5, 1, 0, 5, 1, 0, 1, 127, 0, 0, 1,
                                     static_cast<unsigned char>(target >> 8), static_cast<unsigned char>(target)};
    char reply[12];
    if (::write(fd, request, sizeof(request)) != sizeof(request) || !readExactly(fd, reply, 12) || reply[3] != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Asks for `bytes` on a connected socket and reads them all; the bytes that came.
qint64 download(int fd, qint64 bytes) {
    unsigned char header[8];
    for (int i = 0; i < 8; ++i) header[i] = static_cast<unsigned char>(bytes >> (56 - 8 * i));
    if (::write(fd, header, 8) != 8) return 0;
    std::vector<char> buffer(256 * 1024);
    qint64 got = 0;
    for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) got += n;
    ::close(fd);
    return got;
}

// Runs `work` on a thread while the event loop (and with it our forwards) goes on.
template <class F>
auto offLoop(F work) {
    using R = decltype(work());
    std::atomic<bool> done{false};
    R result{};
    std::thread thread([&] {
        result = work();
        done = true;
    });
    waitUntil([&] { return done.load(); }, 30 * 60 * 1000);
    thread.join();
    return result;
}

// MB/s of one download of `bytes` over a connection from `open`.
double measure(const std::function<int()>& open, qint64 bytes) {
    return offLoop([&] {
        QElapsedTimer timer;
        timer.start();
        const int fd = open();
        if (fd < 0) return 0.0;
        const qint64 got = download(fd, bytes);
        if (got != bytes) return 0.0;
        return double(bytes) / 1e6 / (elapsedMs(timer) / 1000);
    });
}

// OpenSSH with the same forward, until it listens.
std::unique_ptr<QProcess> startSsh(const SshBenchSetup& setup, const QStringList& forward, int port) {
    auto ssh = std::make_unique<QProcess>();
    ssh->start(QStringLiteral("ssh"), QStringList{"-F", setup.sshConfig, "-c", kCipher, "-N",
                                                 "-o", "ExitOnForwardFailure=yes"} + forward + QStringList{"target"});
    waitUntil([&] {
        const int fd = connectTo(port);
        if (fd >= 0) ::close(fd);
        return fd >= 0 || ssh->state() == QProcess::NotRunning;
    }, 30000);
    return ssh;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const qint64 bytes = envNumber("OSTREL_BENCH_FORWARD_MB", 1024) * 1024 * 1024;
    const int parallel = int(envNumber("OSTREL_BENCH_FORWARD_PARALLEL", 100));
    const qint64 parallelBytes = envNumber("OSTREL_BENCH_FORWARD_PARALLEL_KB", 1024) * 1024;
    SshBenchSetup setup;
    setup.extraConfig = QStringLiteral("Ciphers ") + kCipher;
    if (!setup.start()) {
        std::fprintf(stderr, "cannot start sshd (needs root)\n");
        return 1;
    }
    ThreadServer source(sendAsked);
    const ConnectOptions options = setup.options(false);
    auto runner = TunnelRunner::create([options]() -> Task<std::shared_ptr<SshClient>> {
        co_return (co_await connectSsh(options)).client;
    });
    const PortForward local = forwardOf(ForwardKind::local, freePort(), source.port());
    const PortForward socks = forwardOf(ForwardKind::dynamic, freePort());
    waitFor(runner->start(local));
    waitFor(runner->start(socks));
    if (runner->active() != 2) {
        std::fprintf(stderr, "forwards did not start: %s\n", qPrintable(runner->status(local).message));
        return 1;
    }
    std::printf("download %lld MiB, cipher %s\n", bytes >> 20, qPrintable(kCipher));

    // A short warm-up, so that neither side pays for first use.
    measure([&] { return connectTo(local.l); }, std::min<qint64>(bytes, 16 << 20));
    const double oursLocal = measure([&] { return connectTo(local.l); }, bytes);
    const int peerLocalPort = freePort();
    double peerLocal = 0;
    {
        auto ssh = startSsh(setup, {"-L", QStringLiteral("127.0.0.1:%1:127.0.0.1:%2").arg(peerLocalPort).arg(source.port())},
                            peerLocalPort);
        peerLocal = measure([&] { return connectTo(peerLocalPort); }, bytes);
        ssh->kill();
        ssh->waitForFinished();
    }
    std::printf("local forward: ours=%.1fMB/s ssh -L=%.1fMB/s ratio=%.2f\n", oursLocal, peerLocal, oursLocal / peerLocal);

    const double oursSocks = measure([&] { return socksConnect(socks.l, source.port()); }, bytes);
    const int peerSocksPort = freePort();
    double peerSocks = 0;
    {
        auto ssh = startSsh(setup, {"-D", QStringLiteral("127.0.0.1:%1").arg(peerSocksPort)}, peerSocksPort);
        peerSocks = measure([&] { return socksConnect(peerSocksPort, source.port()); }, bytes);
        ssh->kill();
        ssh->waitForFinished();
    }
    std::printf("SOCKS5 proxy:  ours=%.1fMB/s ssh -D=%.1fMB/s ratio=%.2f\n", oursSocks, peerSocks, oursSocks / peerSocks);

    // Many at once through the proxy: every one must get all its bytes.
    const int failures = offLoop([&] {
        std::atomic<int> failed{0};
        std::vector<std::thread> clients;
        for (int i = 0; i < parallel; ++i)
            clients.emplace_back([&] {
                const int fd = socksConnect(socks.l, source.port());
                if (fd < 0 || download(fd, parallelBytes) != parallelBytes) ++failed;
            });
        for (std::thread& client : clients) client.join();
        return failed.load();
    });
    std::printf("%d parallel connections of %lld KiB through SOCKS5: %d failed\n", parallel, parallelBytes >> 10,
                failures);
    waitFor(runner->stopAll());

    // The headline is the weaker of the two.
    const bool localWeaker = oursLocal / peerLocal <= oursSocks / peerSocks;
    headline("forward_throughput", localWeaker ? oursLocal : oursSocks, localWeaker ? peerLocal : peerSocks, "MB/s");
    return failures == 0 ? 0 : 1;
}
