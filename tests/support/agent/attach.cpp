// `ostrel-ssh attach`: a pipe between standard input/output and the session daemon, which
// is started on first use.

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "ostrel_core/frames.h"
#include "standin.h"

namespace standin {

namespace {

// Returns a connected socket that the caller owns, or -1 when nobody is listening.
int connectDaemon() {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath().c_str(), sizeof(address.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) return fd;
    ::close(fd);
    return -1;
}

// Forks twice: the first child exits at once and is reaped below, so the daemon is left to init
// and never becomes a zombie of this process. Having its own session, it also outlives the login
// that started it.
void startDaemon() {
    ::mkdir(stateDir().c_str(), 0700);
    const pid_t child = ::fork();
    if (child == 0) {
        ::setsid();
        if (::fork() == 0) {
            char self[4096];
            // readlink adds no terminator, so a byte is kept free for one.
            const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
            self[n > 0 ? n : 0] = 0;
            const std::string log = stateDir() + "/daemon.log";
            // The daemon must not keep the standard streams it inherited: whoever reads attach's
            // output would wait for an end that never comes.
            std::freopen("/dev/null", "r", stdin);
            std::freopen(log.c_str(), "a", stdout);
            std::freopen(log.c_str(), "a", stderr);
            ::execl(self, "ostrel-ssh", "daemon", nullptr);
            ::_exit(127);
        }
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
}

// A write to a pipe or socket may take just part of the data, so it repeats until all is out.
bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

int runAttach() {
    int daemon = connectDaemon();
    // Starts the daemon once, then retries every 20 ms: 250 tries give it about 5 s to listen.
    for (int i = 0; daemon < 0 && i < 250; ++i) {
        if (i == 0) startDaemon();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        daemon = connectDaemon();
    }
    if (daemon < 0) return 1;

    // Knob: leave with this status right after the first frame (a crashing agent).
    const std::string exitAfterFirst = knob(readKnobs(), "exit_after_welcome");
    ostrel::FrameParser parser;

    bool inputOpen = true;
    char buffer[64 * 1024];
    for (;;) {
        // After the end of input, descriptor 0 is no longer polled; it would report ready forever
        // and spin the loop.
        pollfd fds[2] = {{daemon, POLLIN, 0}, {0, static_cast<short>(inputOpen ? POLLIN : 0), 0}};
        if (::poll(fds, inputOpen ? 2 : 1, -1) < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        if (fds[0].revents) {
            const ssize_t n = ::read(daemon, buffer, sizeof(buffer));
            if (n <= 0) return 0;
            if (!writeAll(1, buffer, static_cast<std::size_t>(n))) return 1;
            // The bytes have already been passed on. The parser keeps partial frames between
            // reads, so this triggers once a whole frame has gone through.
            if (!exitAfterFirst.empty() &&
                !parser
                     .add(ostrel::ByteView(reinterpret_cast<const std::uint8_t*>(buffer),
                                           static_cast<std::size_t>(n)))
                     .empty())
                return std::stoi(exitAfterFirst);
        }
        if (inputOpen && fds[1].revents) {
            const ssize_t n = ::read(0, buffer, sizeof(buffer));
            if (n <= 0) {
                inputOpen = false;
                ::shutdown(daemon, SHUT_WR);
            } else if (!writeAll(daemon, buffer, static_cast<std::size_t>(n))) {
                return 1;
            }
        }
    }
}

}  // namespace standin
