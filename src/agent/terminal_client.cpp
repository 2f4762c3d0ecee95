/*
 * Connects the user's terminal to a session and carries bytes both ways until one side ends it.
 * runConnect resolves a name or id to a session, or asks for a new one, and connectTerminal sends
 * the hello through openSession, switches the terminal to raw mode and polls the keyboard, the
 * daemon and a signal pipe. Keys and size changes go out as frames; output frames are written to
 * the terminal. The loop leaves behind an Ending, which selects the closing message and the exit
 * status once the terminal is restored.
 */
#include "agent/terminal_client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "agent/attach.h"
#include "agent/session_route.h"
#include "agent/client_frames.h"
#include "agent/commands.h"
#include "agent/session_meta.h"
#include "ostrel_core/frames.h"

namespace ostrel::agent {

namespace {

bool send(int fd, const Bytes& frame) {
    return writeAll(fd, reinterpret_cast<const char*>(frame.data()), frame.size());
}

// The terminal in raw mode while this object lives: every key, Ctrl+C included, goes to the
// session as it is typed.
class RawTerminal {
public:
    // When the settings cannot be read or changed, active_ stays false and the destructor leaves
    // the terminal alone.
    RawTerminal() {
        if (::tcgetattr(0, &saved_) != 0) return;
        termios raw = saved_;
        ::cfmakeraw(&raw);
        // TCSANOW: keys typed ahead stay and reach the session.
        active_ = ::tcsetattr(0, TCSANOW, &raw) == 0;
    }
    ~RawTerminal() {
        // TCSADRAIN lets output already written reach the terminal before the old settings return.
        if (active_) ::tcsetattr(0, TCSADRAIN, &saved_);
    }
    RawTerminal(const RawTerminal&) = delete;
    RawTerminal& operator=(const RawTerminal&) = delete;

private:
    termios saved_{};
    bool active_ = false;
};

// SIGWINCH and the signals that end the client, turned into bytes on a pipe the loop polls.
int signalPipe[2] = {-1, -1};

// Runs at any moment, so it uses only write, which is allowed in a handler. errno is put back
// because the loop may be about to test it after a failed call of its own.
void onSignal(int signal) {
    const int saved = errno;
    const char code = static_cast<char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &code, 1);
    errno = saved;
}

std::pair<std::uint16_t, std::uint16_t> terminalSize() {
    winsize size{};
    // One side of 0 discards both: 0 columns by 50 rows gives 80 by 24, not 80 by 50.
    if (::ioctl(1, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) return {80, 24};
    return {std::min<std::uint16_t>(size.ws_col, kMaxTerminalSide), std::min<std::uint16_t>(size.ws_row, kMaxTerminalSide)};
}

std::string termName() {
    const char* term = std::getenv("TERM");
    // An unset, empty or overlong TERM (64 characters or more) gets the common default.
    return term && *term && std::string_view(term).size() < 64 ? term : "xterm-256color";
}

std::string deviceLabel() {
    // The zeroed buffer and the length one short of it keep the text terminated even when the host
    // name is cut.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    return plainLabel(std::string("terminal on ") + host, kMaxDeviceLabel);
}

// The exit status follows from it: 0 for detached, the session's own code for ended, 1 for lost
// and refused.
enum class Ending { detached, ended, lost, refused };

}  // namespace

std::optional<std::string> findSession(const nlohmann::json& list, std::string_view key) {
    if (!list.is_array()) return std::nullopt;
    const auto text = [](const nlohmann::json& entry, const char* name) {
        const auto it = entry.find(name);
        return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    // All ids are tried before any name. With key "b2", an entry with id "b2" wins over an earlier
    // one that is merely named "b2".
    for (const auto& entry : list)
        if (entry.is_object() && text(entry, "id") == key) return std::string(key);
    for (const auto& entry : list) {
        // Entries without a name are reachable by id only. When several entries have the same
        // name, the first in the list is taken.
        if (!entry.is_object() || key.empty() || text(entry, "name").empty()) continue;
        // Another user's session goes by "<owner>/<name>".
        const std::string owner = text(entry, "owner");
        if ((owner.empty() ? text(entry, "name") : owner + "/" + text(entry, "name")) == key) return text(entry, "id");
    }
    return std::nullopt;
}

int connectTerminal(const std::string& session, const std::string& name, bool take) {
    // Input and output must both be terminals: raw mode is set on the one, and the size is read
    // from the other.
    if (!::isatty(0) || !::isatty(1)) {
        std::fprintf(stderr, "ostrel-ssh: connect needs a terminal (run it from an interactive SSH login)\n");
        return 2;
    }
    const auto [cols, rows] = terminalSize();
    nlohmann::ordered_json hello{{"v", 1},
                                 {"session", session},
                                 // Nothing old is replayed: the programs redraw for the new size.
                                 // A session taken over shows what it had.
                                 {"offset", take ? 0 : std::numeric_limits<std::uint64_t>::max()},
                                 {"cols", cols},
                                 {"rows", rows},
                                 {"term", termName()},
                                 {"device", deviceLabel()}};
    if (take) hello["take"] = true;
    // `name` is sent only for a new session. For an existing one it serves just the hint printed
    // after detaching.
    if (session == "new" && !name.empty()) hello["name"] = name;
    const Route route = openSession(hello);
    if (route.fd < 0) {
        std::fprintf(stderr, "ostrel-ssh: %s\n", route.error.c_str());
        return 1;
    }
    const int daemon = route.fd;

    // The pipe must exist before the handlers are installed, since they write to it. Being
    // non-blocking, it cannot hold up a handler when it is full.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
    struct sigaction action {};
    action.sa_handler = onSignal;
    for (const int signal : {SIGWINCH, SIGHUP, SIGTERM}) ::sigaction(signal, &action, nullptr);

    // The outcome unless something below says otherwise, so a plain break, as when the daemon
    // closes the connection, reports it as gone.
    Ending ending = Ending::lost;
    int exitCode = 0;
    std::string message;
    {
        RawTerminal raw;
        std::printf("\x1b[H\x1b[2J");
        // Session output goes straight to descriptor 1, past stdio's buffer; without the flush,
        // the clearing could come after it and wipe it.
        std::fflush(stdout);
        // Kept across reads, since one read may end in the middle of a frame.
        FrameParser parser;
        char buffer[64 * 1024];
        bool welcomed = false;
        for (bool running = true; running;) {
            pollfd fds[3] = {{0, POLLIN, 0}, {daemon, POLLIN, 0}, {signalPipe[0], POLLIN, 0}};
            if (::poll(fds, 3, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            // Any event counts here and below, not just POLLIN: after a hang-up, the read returns
            // 0 or an error and the loop ends instead of spinning.
            if (fds[2].revents) {
                char codes[16];
                const ssize_t n = ::read(signalPipe[0], codes, sizeof codes);
                for (ssize_t i = 0; i < n; ++i) {
                    // The pipe carries signal numbers. A changed window size is passed on to the
                    // session; SIGHUP and SIGTERM detach and leave it running.
                    if (codes[i] == SIGWINCH) {
                        const auto [c, r] = terminalSize();
                        send(daemon, encodeResize(c, r));
                    } else {
                        ending = Ending::detached;
                        running = false;
                    }
                }
            }
            if (running && fds[0].revents) {
                const ssize_t n = ::read(0, buffer, sizeof buffer);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    ending = Ending::detached;
                    break;
                }
                const std::string_view typed(buffer, static_cast<std::size_t>(n));
                // What was typed before the detach key is still sent, and the rest of the buffer
                // is dropped. Without the key, find gives npos and substr takes everything.
                const std::size_t detach = typed.find(kDetachKey);
                const std::string_view input = typed.substr(0, detach);
                if (!input.empty() &&
                    !send(daemon, encodeFrame(FrameType::input, ByteView(reinterpret_cast<const std::uint8_t*>(input.data()),
                                                                         input.size()))))
                    break;
                if (detach != std::string_view::npos) {
                    ending = Ending::detached;
                    break;
                }
            }
            if (running && fds[1].revents) {
                const ssize_t n = ::read(daemon, buffer, sizeof buffer);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                std::vector<Frame> frames;
                try {
                    frames = parser.add(ByteView(reinterpret_cast<const std::uint8_t*>(buffer), static_cast<std::size_t>(n)));
                } catch (const FrameFormatError&) {
                    break;
                }
                for (const Frame& frame : frames) {
                    if (frame.type() == FrameType::welcome && !welcomed) {
                        welcomed = true;
                        // A size the session did not have makes full-screen programs and the
                        // shell draw themselves afresh for this terminal.
                        if (rows > 1) send(daemon, encodeResize(cols, static_cast<std::uint16_t>(rows - 1)));
                        send(daemon, encodeResize(cols, rows));
                    } else if (frame.type() == FrameType::output) {
                        const FrameData data = frame.data();
                        if (!writeAll(1, reinterpret_cast<const char*>(data.bytes.data()), data.bytes.size()))
                            running = false;
                    } else if (frame.type() == FrameType::exit) {
                        ending = Ending::ended;
                        try {
                            const auto json = frame.json();
                            // Without an integer code, the exit status stays 0.
                            if (const auto it = json.find("code"); it != json.end() && it->is_number_integer())
                                exitCode = it->get<int>();
                        } catch (const FrameFormatError&) {
                        }
                        running = false;
                    } else if (frame.type() == FrameType::error) {
                        ending = Ending::refused;
                        try {
                            const auto json = frame.json();
                            if (const auto it = json.find("message"); it != json.end() && it->is_string())
                                message = plainLabel(it->get<std::string>(), 200);
                        } catch (const FrameFormatError&) {
                        }
                        running = false;
                    }
                    // Frames that arrived in the same read after the one that ended the loop are
                    // not handled.
                    if (!running) break;
                }
            }
        }
    }
    ::close(daemon);
    // The handlers go before the pipe is closed, so that a late signal does not write to a
    // descriptor that is no longer the pipe's.
    for (const int signal : {SIGWINCH, SIGHUP, SIGTERM}) ::signal(signal, SIG_DFL);
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    switch (ending) {
        case Ending::detached:
            std::printf("\r\n[detached — the session keeps running: ostrel-ssh connect %s]\r\n",
                        name.empty() ? session.c_str() : name.c_str());
            return 0;
        case Ending::ended: std::printf("\r\n[the session ended]\r\n"); return exitCode;
        case Ending::refused: std::fprintf(stderr, "\r\nostrel-ssh: %s\r\n", message.c_str()); return 1;
        case Ending::lost: std::fprintf(stderr, "\r\nostrel-ssh: the session daemon went away\r\n"); return 1;
    }
    return 1;
}

int runConnect(const std::vector<std::string>& args) {
    // An argument starting with "--" is taken for a mistyped option, not for a session to create.
    if (args.size() != 1 || args[0].empty() || args[0].rfind("--", 0) == 0) {
        std::fprintf(stderr, "usage: ostrel-ssh connect <name or id>\n");
        return 2;
    }
    const std::string& key = args[0];
    const auto list = allSessions(true);
    if (!list) {
        std::fprintf(stderr, "ostrel-ssh: the session daemon does not answer\n");
        return 1;
    }
    // The list includes what other users share, so "guest/build" can match here. A key with a
    // slash that does not match is refused below, since a new session can only be this user's own.
    if (const auto id = findSession(*list, key)) return connectTerminal(*id, key);
    // No such session yet: a new one by that name, as the app would start it.
    if (key.find('/') != std::string::npos) {
        std::fprintf(stderr, "ostrel-ssh: %s is not shared with you\n", plainLabel(key, 80).c_str());
        return 1;
    }
    if (!isSessionName(key)) {
        std::fprintf(stderr, "ostrel-ssh: no session %s\n", plainLabel(key, 40).c_str());
        return 1;
    }
    // An unknown but valid name such as "build" gives a hello for session "new" with that name.
    return connectTerminal("new", key);
}

}  // namespace ostrel::agent
