/*
 * Carries frames between standard input and output and a session daemon, which it starts when none
 * is listening. runAttach reads exactly one frame, lets routeFirst choose where it goes, then
 * relays bytes both ways until one side ends or the access time runs out. A watch-only client's
 * input is cut into frames and filtered by viewOnlyFrame; other input passes unparsed. Standard
 * output belongs to the frame protocol, so errors are sent there as frames by sendError. Commands
 * with a single question use connectDaemon and askDaemon instead of the relay.
 */
#include "agent/attach.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>
#include <variant>

#include "agent/agent_paths.h"
#include "agent/client_frames.h"
#include "agent/session_meta.h"
#include "agent/session_route.h"

namespace ostrel::agent {

namespace {

// One attempt without waiting; the caller owns the descriptor it gets. Every failure gives -1, so
// a missing socket and a refused connection look the same to connectDaemon.
int tryConnect(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must fit with its ending zero byte. With the 108 bytes Linux has for sun_path, 107
    // characters is the longest path accepted.
    if (path.size() >= sizeof(address.sun_path)) return -1;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) return fd;
    ::close(fd);
    return -1;
}

// Starts `ostrel-ssh daemon` detached from this process (its own session, no terminal),
// with its output going to a log in the state folder.
void startDaemon() {
    // Reports nothing: when the folder, the fork or the exec fails, no socket appears and
    // connectDaemon gives up after its wait.
    if (!makeDirs(stateDir(), 0700)) return;
    const std::string log = stateDir() + "/daemon.log";
    const pid_t child = ::fork();
    if (child < 0) return;
    if (child == 0) {
        ::setsid();
        // The second fork lets the first child exit at once, so the parent's waitpid returns
        // quickly and leaves no zombie. The grandchild is not a session leader and so cannot pick
        // up a controlling terminal by opening one.
        if (::fork() != 0) ::_exit(0);
        char self[4096];
        // readlink adds no zero byte, so one place in the buffer is kept for the one set below.
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0) ::_exit(127);
        self[n] = 0;
        const int in = ::open("/dev/null", O_RDONLY);
        // The log keeps only the daemon's latest run once it grows.
        int flags = O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW;
        if (auto old = readSmallFile(log, 1 << 20); old && old->size() >= (1u << 20)) flags |= O_TRUNC;
        const int out = ::open(log.c_str(), flags, 0600);
        ::dup2(in, 0);
        if (out >= 0) {
            ::dup2(out, 1);
            ::dup2(out, 2);
        }
        // The daemon outlives this process and must not hold on to descriptors inherited from it:
        // an open copy of a pipe or socket would keep the other end from seeing it close. This
        // also closes the originals of in and out, already copied to 0 to 2.
        for (int fd = 3; fd < 1024; ++fd) ::close(fd);
        ::chdir("/");
        ::execl(self, "ostrel-ssh", "daemon", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::waitpid(child, nullptr, 0);
}

// The result of the write is ignored, because the callers are about to give up anyway.
void sendError(const std::string& message) {
    const Bytes frame = encodeJson(FrameType::error, nlohmann::ordered_json{{"message", message}});
    writeAll(1, reinterpret_cast<const char*>(frame.data()), frame.size());
}

// False also when the input ends in the middle; the bytes read so far are then in the buffer but
// must not be used.
bool readExactly(int fd, std::uint8_t* into, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::read(fd, into, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        into += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The client's first frame, read whole from standard input (and nothing after it); nullopt
// at the end of input. Throws FrameFormatError for a frame over the size limit.
std::optional<Frame> readFirstFrame() {
    // A frame starts with one byte of type and four bytes of payload length, highest byte first:
    // 00 00 01 02 means 258 bytes. Reading just this frame leaves what follows on standard input
    // for the relay loop in runAttach.
    std::uint8_t header[5];
    if (!readExactly(0, header, sizeof header)) return std::nullopt;
    const std::size_t size = (std::size_t{header[1]} << 24) | (std::size_t{header[2]} << 16) |
                             (std::size_t{header[3]} << 8) | header[4];
    // Checked before the payload is allocated, so a false length cannot ask for up to 4 GiB of
    // memory.
    if (size > kMaxFramePayload) throw FrameFormatError("frame too large");
    Bytes payload(size);
    if (!readExactly(0, payload.data(), size)) return std::nullopt;
    return Frame(static_cast<FrameType>(header[0]), std::move(payload));
}

// Where the first frame goes. A hello for the list answers here with this user's sessions
// and the ones shared with this user (the result is 0 then); one for another user's session
// goes to that user's door. Anything else goes to this user's daemon as it came.
std::variant<int, Route> routeFirst(const Frame& first) {
    // Stays null when the first frame is not a hello or its payload is not valid JSON. Such a
    // frame is not refused here but goes on to the daemon.
    nlohmann::ordered_json hello;
    if (first.type() == FrameType::hello) {
        try {
            hello = nlohmann::ordered_json::parse(asString(first.payload()));
        } catch (const std::exception&) {
        }
    }
    const auto session = hello.is_object() ? hello.find("session") : hello.end();
    const std::string id = hello.is_object() && session != hello.end() && session->is_string() ? session->get<std::string>() : "";
    // A "list" hello that has a "ctl" member is not answered here and takes the way to the daemon.
    if (id == "list" && !hello.contains("ctl")) {
        const auto list = allSessions(true);
        if (!list) return Route{-1, "the session daemon does not answer"};
        const Bytes frame = encodeFrame(FrameType::sessions, asBytes(list->dump()));
        writeAll(1, reinterpret_cast<const char*>(frame.data()), frame.size());
        return 0;
    }
    // A slash in the id marks a session of another user. The hello is moved away here, so nothing
    // after this line may use it when the branch is taken.
    if (id.find('/') != std::string::npos) return openSession(std::move(hello));
    Route route;
    try {
        // Finding the socket path can throw, for example when the runtime folder is not ours; the
        // message then reaches the client as the route's error.
        route.fd = connectDaemon(true);
    } catch (const std::exception& e) {
        return Route{-1, e.what()};
    }
    if (route.fd < 0) return Route{-1, "the session daemon does not answer"};
    // The frame was already taken off standard input, so it has to be written to the daemon here;
    // the relay only sees what comes after it.
    const Bytes frame = encodeFrame(first.type(), first.payload());
    if (!writeAll(route.fd, reinterpret_cast<const char*>(frame.data()), frame.size())) return Route{-1, "the session daemon does not answer"};
    return route;
}

}  // namespace

// A write may take only part of the data, so the rest is tried again from where it stopped. After
// false, an unknown part has been written and the frame stream cannot be continued.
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

int connectDaemon(bool start) {
    const std::string path = socketPath();
    int fd = tryConnect(path);
    if (fd >= 0 || !start) return fd;
    startDaemon();
    // A new daemon needs a moment before it listens, and a successful connect is the only sign of
    // it. 250 tries 20 ms apart make about 5 seconds before -1 is returned.
    for (int i = 0; i < 250 && fd < 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        fd = tryConnect(path);
    }
    return fd;
}

// Starts at index 2, after the program name and the command word. An unknown word, or --until as
// the last word with no value, refuses the whole command line rather than attaching with fewer
// limits than were meant.
std::optional<AttachLimits> parseAttachArgs(int argc, char** argv) {
    AttachLimits limits;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--view") {
            limits.view = true;
        } else if (arg == "--until" && i + 1 < argc) {
            const std::string value = argv[++i];
            // Digits only, so no sign gets through, and at most 12 of them, so stoll cannot
            // overflow or throw. A value of 0 means no time limit.
            if (value.empty() || value.size() > 12 || value.find_first_not_of("0123456789") != std::string::npos)
                return std::nullopt;
            limits.until = std::stoll(value);
        } else {
            return std::nullopt;
        }
    }
    return limits;
}

// An allow list: a frame type not named here is dropped, so a new type stays closed to watch-only
// clients until it is added.
std::optional<Bytes> viewOnlyFrame(const Frame& frame) {
    switch (frame.type()) {
    case FrameType::hello: {
        // Only the list, or watching a running session: marked "view" for the daemon, which
        // then takes neither input nor sizes from this client.
        try {
            const Hello hello = readHello(frame);
            if (hello.kind == Hello::Kind::list) return encodeFrame(frame.type(), frame.payload());
            // Beyond the list, only attaching to an existing session passes: not "new", and not
            // with take set.
            if (hello.kind != Hello::Kind::attach || hello.session == "new" || hello.take) return std::nullopt;
            nlohmann::ordered_json json = nlohmann::ordered_json::parse(asString(frame.payload()));
            // Set here whatever the client sent, so a hello with "view": false still reaches the
            // daemon as true.
            json["view"] = true;
            return encodeJson(FrameType::hello, json);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    case FrameType::ping:
        return encodeFrame(frame.type(), frame.payload());
    default:
        return std::nullopt;  // input, resize and anything else that would change a session
    }
}

int runAttach(const AttachLimits& limits) {
    // Checked before any input is read; the loop below checks again, so the limit also ends a
    // connection that is already running.
    if (limits.until > 0 && std::time(nullptr) >= limits.until) {
        sendError("access expired");
        return 1;
    }
    std::optional<Frame> first;
    try {
        first = readFirstFrame();
    } catch (const FrameFormatError& e) {
        sendError(e.what());
        return 1;
    }
    // The input ended before one whole frame had arrived. Nobody is waiting for an answer, so this
    // is not an error.
    if (!first) return 0;
    if (limits.view) {
        // A refused first hello ends the connection: there is nothing to watch.
        auto passed = first->type() == FrameType::hello ? viewOnlyFrame(*first) : std::nullopt;
        if (!passed) {
            sendError("this key may only watch sessions");
            return 1;
        }
        // viewOnlyFrame returns encoded bytes while routeFirst takes a Frame, so the marked hello
        // is parsed back. The bytes hold one complete frame, so front is there.
        first = FrameParser().add(*passed).front();
    }
    const auto routed = routeFirst(*first);
    // An int means the request was already answered and is the exit code; a Route with a negative
    // fd carries the error to send.
    if (std::holds_alternative<int>(routed)) return std::get<int>(routed);
    const Route& route = std::get<Route>(routed);
    if (route.fd < 0) {
        sendError(route.error);
        return 1;
    }
    const int daemon = route.fd;
    bool inputOpen = true;
    bool helloSeen = true;
    // Lives outside the loop because a frame may be split over several reads; the parser keeps the
    // unfinished part until the rest comes.
    FrameParser viewParser;
    char buffer[64 * 1024];
    for (;;) {
        int timeout = -1;
        if (limits.until > 0) {
            const std::int64_t left = limits.until - std::time(nullptr);
            if (left <= 0) {
                // The key's time is up: a connection made before then ends too.
                sendError("access expired");
                return 1;
            }
            // Sleeps 60 seconds at most, then looks at the clock again: with 90 seconds left, poll
            // waits 60000 ms and then 30000 ms. The cap also keeps a distant expiry from
            // overflowing the int.
            timeout = static_cast<int>(std::min<std::int64_t>(left, 60) * 1000);
        }
        pollfd fds[2] = {{daemon, POLLIN, 0}, {0, static_cast<short>(inputOpen ? POLLIN : 0), 0}};
        // Once the input has ended its entry is left out; poll would otherwise report the closed
        // descriptor again and again and the loop would spin.
        const int ready = ::poll(fds, inputOpen ? 2 : 1, timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        if (ready == 0) continue;
        // Any event counts, not only POLLIN: after a hangup or an error, read returns what is left
        // and then 0 or -1, which ends the relay.
        if (fds[0].revents) {
            const ssize_t n = ::read(daemon, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return 0;
            if (!writeAll(1, buffer, static_cast<std::size_t>(n))) return 1;
        }
        if (inputOpen && fds[1].revents) {
            const ssize_t n = ::read(0, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            // Only the sending side of the socket is shut down, so the loop goes on passing the
            // daemon's remaining output until the daemon closes.
            if (n <= 0) {
                // The app is gone: the daemon lets go of the session.
                inputOpen = false;
                ::shutdown(daemon, SHUT_WR);
            } else if (!limits.view) {
                if (!writeAll(daemon, buffer, static_cast<std::size_t>(n))) return 1;
            } else {
                std::vector<Frame> frames;
                try {
                    frames = viewParser.add(ByteView(reinterpret_cast<const std::uint8_t*>(buffer),
                                                     static_cast<std::size_t>(n)));
                } catch (const FrameFormatError&) {
                    return 1;
                }
                // One read can bring several frames. Each is judged alone, and a refused one is
                // dropped without ending the connection.
                for (const Frame& frame : frames) {
                    auto passed = viewOnlyFrame(frame);
                    if (frame.type() == FrameType::hello) {
                        // A refused first hello ends the connection: there is nothing to watch.
                        if (!passed && !helloSeen) {
                            sendError("this key may only watch sessions");
                            return 1;
                        }
                        helloSeen = true;
                    }
                    if (passed && !writeAll(daemon, reinterpret_cast<const char*>(passed->data()), passed->size()))
                        return 1;
                }
            }
        }
    }
}

// The descriptor stays open and remains the caller's to close. Any frames after the first in the
// same read are lost with the local parser, so this suits a single question and answer.
std::optional<Frame> askDaemon(int fd, const nlohmann::ordered_json& hello) {
    const Bytes frame = encodeJson(FrameType::hello, hello);
    if (!writeAll(fd, reinterpret_cast<const char*>(frame.data()), frame.size())) return std::nullopt;
    FrameParser parser;
    char buffer[64 * 1024];
    for (;;) {
        pollfd poll{fd, POLLIN, 0};
        // The 10 seconds count for each wait, not for the whole answer: they start again with
        // every part that arrives.
        if (::poll(&poll, 1, 10000) <= 0) return std::nullopt;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        try {
            auto frames = parser.add(ByteView(reinterpret_cast<const std::uint8_t*>(buffer),
                                              static_cast<std::size_t>(n)));
            if (!frames.empty()) return std::move(frames.front());
        } catch (const FrameFormatError&) {
            return std::nullopt;
        }
    }
}

}  // namespace ostrel::agent
