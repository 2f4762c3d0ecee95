#include "agent/daemon.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "agent/agent_config.h"
#include "agent/agent_paths.h"
#include "agent/client_frames.h"
#include "agent/pty_session.h"
#include "agent/session_meta.h"
#include "ostrel_core/frames.h"

namespace ostrel::agent {

namespace {

using Clock = std::chrono::steady_clock;
using OrderedJson = nlohmann::ordered_json;

constexpr std::size_t kMaxClients = 64;
constexpr std::size_t kMaxSessions = 100;
constexpr std::size_t kOutputChunk = 64 * 1024;
constexpr std::size_t kMaxQueued = 1024 * 1024;  // queued for one client before it must read
constexpr auto kHelloTimeout = std::chrono::seconds(30);
constexpr auto kIdleExit = std::chrono::seconds(10);
constexpr auto kKeepExited = std::chrono::seconds(30);
// A client that has taken nothing for this long no longer holds its session's output back
// (its link is probably dead; the app will come back on a new one).
constexpr auto kStuckClient = std::chrono::seconds(5);

volatile std::sig_atomic_t stopRequested = 0;

void onStopSignal(int) {
    stopRequested = 1;
}

struct Client {
    int fd = -1;
    FrameParser parser;
    std::string out;
    std::size_t outAt = 0;
    bool greeted = false;  // the hello was read
    bool view = false;     // watch only: its input and sizes are dropped
    bool closing = false;  // close once the queued bytes are written
    bool readClosed = false;
    std::string session;  // the attached session's id
    std::string device;
    std::uint64_t sent = 0;  // the next output offset to queue
    bool exitSent = false;
    std::string foregroundSent;
    Clock::time_point connectedAt = Clock::now();
    Clock::time_point lastProgress = Clock::now();

    std::size_t queued() const { return out.size() - outAt; }
    void queue(const Bytes& frame) { out.append(reinterpret_cast<const char*>(frame.data()), frame.size()); }
};

struct Entry {
    std::unique_ptr<PtySession> session;
    std::optional<Clock::time_point> exitDeliveredAt;
};

class Daemon {
public:
    int run();

private:
    bool lock();
    bool listen();
    void checkSocket();
    void loadSessions();
    void accept();
    void readClient(Client& client);
    void handle(Client& client, const Frame& frame);
    void hello(Client& client, const Hello& request);
    void attach(Client& client, const Hello& request);
    void control(Client& client, const Hello& request);
    void notice(Client& client, const Hello& request);
    void kill(const std::string& id);
    OrderedJson listEntry(const PtySession& session) const;
    OrderedJson list() const;
    void refuse(Client& client, const std::string& message, const char* reason = nullptr);
    void fill(Client& client);
    void flush(Client& client);
    bool throttled(const PtySession& session) const;
    void housekeeping();
    Entry* find(const std::string& id);
    bool idle() const;

    AgentConfig config_;
    int lockFd_ = -1;
    std::string socketPath_;
    int listen_ = -1;
    ino_t socketInode_ = 0;
    std::vector<Entry> sessions_;
    std::vector<std::unique_ptr<Client>> clients_;
    std::vector<std::pair<pid_t, Clock::time_point>> hungUp_;  // killed shells, until reaped
    Clock::time_point idleSince_ = Clock::now();
    Clock::time_point lastHousekeeping_{};
};

bool Daemon::lock() {
    if (!makeDirs(stateDir(), 0700)) return false;
    lockFd_ = ::open((stateDir() + "/daemon.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    // Another daemon of this home holds it: that one serves.
    if (lockFd_ < 0 || ::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) return false;
    writeFileAtomic(stateDir() + "/daemon.pid", std::to_string(::getpid()) + "\n");
    return true;
}

bool Daemon::listen() {
    const std::string& path = socketPath_;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    // Holding the lock, any socket file there is a dead daemon's.
    ::unlink(path.c_str());
    const mode_t old = ::umask(077);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::umask(old);
    struct stat info {};
    if (!bound || ::listen(fd, 64) != 0 || ::stat(path.c_str(), &info) != 0) {
        ::close(fd);
        return false;
    }
    if (listen_ >= 0) ::close(listen_);
    listen_ = fd;
    socketInode_ = info.st_ino;
    return true;
}

// Cleaners of /tmp may take the socket away: put it back.
void Daemon::checkSocket() {
    struct stat info {};
    if (::stat(socketPath_.c_str(), &info) != 0 || info.st_ino != socketInode_) {
        // The folder may have gone with it.
        try {
            runtimeDir();
        } catch (const std::exception&) {
            return;
        }
        listen();
    }
}

void Daemon::loadSessions() {
    if (!config_.history) return;
    DIR* dir = ::opendir(sessionsDir().c_str());
    if (!dir) return;
    while (const dirent* item = ::readdir(dir)) {
        if (!isSessionId(item->d_name) || sessions_.size() >= kMaxSessions) continue;
        if (auto session = PtySession::load(sessionsDir() + "/" + item->d_name))
            sessions_.push_back(Entry{std::move(session), std::nullopt});
    }
    ::closedir(dir);
}

int Daemon::run() {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGTERM, onStopSignal);
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGHUP, onStopSignal);
    config_ = loadConfig();
    if (!lock()) return 0;
    try {
        socketPath_ = socketPath();
        if (!listen()) return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ostrel-ssh daemon: %s\n", e.what());
        return 1;
    }
    loadSessions();

    while (!stopRequested) {
        for (auto& client : clients_) fill(*client);
        std::vector<pollfd> fds{{listen_, POLLIN, 0}};
        std::vector<PtySession*> polled;
        for (auto& entry : sessions_) {
            PtySession& session = *entry.session;
            if (session.masterFd() < 0) continue;
            short events = throttled(session) ? 0 : POLLIN;
            if (session.inputPending()) events |= POLLOUT;
            fds.push_back({session.masterFd(), events, 0});
            polled.push_back(&session);
        }
        for (auto& client : clients_) {
            Entry* entry = client->session.empty() ? nullptr : find(client->session);
            const bool hold = client->closing || client->readClosed ||
                              (entry && entry->session->inputFull());
            fds.push_back({client->fd,
                           static_cast<short>((hold ? 0 : POLLIN) | (client->queued() ? POLLOUT : 0)), 0});
        }
        if (::poll(fds.data(), fds.size(), 250) < 0 && errno != EINTR) return 1;

        std::size_t at = 1;
        for (PtySession* session : polled) {
            const short events = fds[at++].revents;
            if (events & POLLOUT) session->flushInput();
            if (events & (POLLIN | POLLHUP | POLLERR)) session->readOutput();
        }
        for (std::size_t i = 0; i < clients_.size() && at < fds.size(); ++i) {
            Client& client = *clients_[i];
            const short events = fds[at++].revents;
            if (events & (POLLIN | POLLHUP | POLLERR)) readClient(client);
            if (client.queued()) flush(client);
        }
        if (fds[0].revents & POLLIN) accept();
        for (auto& entry : sessions_) entry.session->reap();
        if (Clock::now() - lastHousekeeping_ > std::chrono::milliseconds(500)) housekeeping();

        std::erase_if(clients_, [](const std::unique_ptr<Client>& c) {
            if (!(c->closing && c->queued() == 0)) return false;
            ::close(c->fd);
            return true;
        });
        if (idle()) {
            if (Clock::now() - idleSince_ > kIdleExit) break;
        } else {
            idleSince_ = Clock::now();
        }
    }
    for (auto& entry : sessions_) entry.session->save(true);
    ::unlink((stateDir() + "/daemon.pid").c_str());
    if (struct stat info {}; ::stat(socketPath_.c_str(), &info) == 0 && info.st_ino == socketInode_)
        ::unlink(socketPath_.c_str());
    return 0;
}

bool Daemon::idle() const {
    if (!clients_.empty()) return false;
    return std::none_of(sessions_.begin(), sessions_.end(),
                        [](const Entry& e) { return e.session->running(); });
}

void Daemon::housekeeping() {
    lastHousekeeping_ = Clock::now();
    for (auto& entry : sessions_) {
        PtySession& session = *entry.session;
        session.save(false);
        if (!session.updateForeground()) continue;
        for (auto& client : clients_) {
            if (client->session != session.id() || client->closing) continue;
            client->queue(encodeJson(FrameType::fg, OrderedJson{{"name", session.foreground()}}));
            client->foregroundSent = session.foreground();
        }
    }
    // Ended sessions go once their exit has reached a client (and a little later, for a
    // client whose link broke just then).
    std::erase_if(sessions_, [](const Entry& e) {
        return e.exitDeliveredAt && Clock::now() - *e.exitDeliveredAt > kKeepExited;
    });
    // Shells of ended sessions that ignored the hang-up are killed.
    std::erase_if(hungUp_, [](const auto& item) {
        if (::waitpid(item.first, nullptr, WNOHANG) == item.first) return true;
        if (Clock::now() - item.second > std::chrono::seconds(3)) {
            ::kill(-item.first, SIGKILL);
            ::kill(item.first, SIGKILL);
        }
        return false;
    });
    for (auto& client : clients_)
        if (!client->greeted && Clock::now() - client->connectedAt > kHelloTimeout) client->closing = true;
    checkSocket();
}

void Daemon::accept() {
    for (;;) {
        const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        // Only this user's own processes; the folder's mode says the same, this makes sure.
        ucred peer{};
        socklen_t size = sizeof(peer);
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid() ||
            clients_.size() >= kMaxClients) {
            ::close(fd);
            continue;
        }
        auto client = std::make_unique<Client>();
        client->fd = fd;
        clients_.push_back(std::move(client));
    }
}

void Daemon::readClient(Client& client) {
    char buffer[64 * 1024];
    const ssize_t n = ::read(client.fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
        // An attached client is gone; a request still gets its answer written.
        client.readClosed = true;
        if (n < 0 || !client.session.empty() || !client.greeted) client.closing = true;
        if (n < 0 || !client.session.empty()) {
            client.out.clear();
            client.outAt = 0;
        }
        return;
    }
    try {
        for (const Frame& frame : client.parser.add(
                 ByteView(reinterpret_cast<const std::uint8_t*>(buffer), static_cast<std::size_t>(n)))) {
            if (client.closing) break;
            handle(client, frame);
        }
    } catch (const FrameFormatError& e) {
        refuse(client, e.what());
    } catch (const ClientError& e) {
        refuse(client, e.what());
    }
}

void Daemon::refuse(Client& client, const std::string& message, const char* reason) {
    OrderedJson error{{"message", message}};
    if (reason) error["reason"] = reason;
    client.queue(encodeJson(FrameType::error, error));
    client.closing = true;
}

Entry* Daemon::find(const std::string& id) {
    for (auto& entry : sessions_)
        if (entry.session->id() == id) return &entry;
    return nullptr;
}

void Daemon::handle(Client& client, const Frame& frame) {
    switch (frame.type()) {
        case FrameType::hello:
            if (client.greeted) throw ClientError("already attached");
            client.greeted = true;
            hello(client, readHello(frame));
            break;
        case FrameType::input:
            if (Entry* entry = client.session.empty() || client.view ? nullptr : find(client.session)) {
                const Bytes& bytes = frame.payload();
                entry->session->write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
                if (!bytes.empty()) entry->session->touch();
            }
            break;
        case FrameType::resize:
            if (Entry* entry = client.session.empty() || client.view ? nullptr : find(client.session))
                if (const auto size = readResize(frame)) entry->session->resize(size->first, size->second);
            break;
        case FrameType::ping: client.queue(encodeFrame(FrameType::pong)); break;
        default: break;  // state (push is not offered), ack, history and the agent's own types
    }
}

void Daemon::hello(Client& client, const Hello& request) {
    client.device = request.device;
    switch (request.kind) {
        case Hello::Kind::list:
            client.queue(encodeJson(FrameType::sessions, list()));
            client.closing = true;
            return;
        case Hello::Kind::kill:
            kill(request.kill);
            client.queue(encodeJson(FrameType::sessions, list()));
            client.closing = true;
            return;
        case Hello::Kind::control: control(client, request); return;
        case Hello::Kind::notice: notice(client, request); return;
        case Hello::Kind::attach: attach(client, request); return;
    }
}

void Daemon::attach(Client& client, const Hello& request) {
    config_ = loadConfig();
    client.view = request.view;
    if (request.view && (request.session == "new" || request.take))
        return refuse(client, "this key may only watch sessions");
    Entry* entry = nullptr;
    if (request.session == "new") {
        if (sessions_.size() >= kMaxSessions) return refuse(client, "too many sessions");
        try {
            sessions_.push_back(Entry{PtySession::create(request, config_), std::nullopt});
        } catch (const std::exception& e) {
            return refuse(client, std::string("cannot start a session: ") + e.what());
        }
        entry = &sessions_.back();
    } else {
        entry = find(request.session);
        // Gone: ended, or lost with a daemon that kept no history.
        if (!entry) return refuse(client, "no such session", config_.history ? nullptr : "history_off");
        PtySession& session = *entry->session;
        if (request.view) {
            // A watcher neither starts an interrupted session again nor sizes a running one.
            if (session.interrupted()) return refuse(client, "the session is not running");
        } else if (session.interrupted()) {
            try {
                session.resume(request.cols, request.rows, request.term);
            } catch (const std::exception& e) {
                return refuse(client, std::string("cannot resume the session: ") + e.what());
            }
        } else {
            session.resize(request.cols, request.rows);
        }
    }
    PtySession& session = *entry->session;
    client.session = session.id();
    const HistoryRing& history = session.history();
    OrderedJson welcome{{"session", session.id()}, {"head_offset", history.end()}};
    if (!session.name().empty()) welcome["name"] = session.name();
    client.queue(encodeJson(FrameType::welcome, welcome));
    client.sent = std::clamp(request.offset, history.start(), history.end());
    if (!session.foreground().empty()) {
        client.queue(encodeJson(FrameType::fg, OrderedJson{{"name", session.foreground()}}));
        client.foregroundSent = session.foreground();
    }
}

void Daemon::control(Client& client, const Hello& request) {
    Entry* entry = find(request.session);
    if (!entry || !entry->session->running()) return refuse(client, "no such session");
    if (request.ctl == "unshare") {
        // Nothing is shared: sessions are served to their owner only.
        client.queue(encodeJson(FrameType::sessions, OrderedJson::array({listEntry(*entry->session)})));
        client.closing = true;
        return;
    }
    if (request.ctl == "share" || request.ctl == "handover")
        return refuse(client, "sharing sessions with other users is not available in this agent");
    refuse(client, "unknown control request");
}

// A hook of an AI tool in that session (`ostrel-ssh notify`): its devices show the text. A
// client that takes nothing in gets no more than its queue holds.
void Daemon::notice(Client& client, const Hello& request) {
    const Bytes frame = encodeJson(FrameType::notice, OrderedJson{{"text", request.text}});
    for (auto& other : clients_)
        if (other->session == request.session && !other->closing && other->queued() < kMaxQueued)
            other->queue(frame);
    client.closing = true;
}

void Daemon::kill(const std::string& id) {
    const auto it = std::find_if(sessions_.begin(), sessions_.end(),
                                 [&](const Entry& e) { return e.session->id() == id; });
    if (it == sessions_.end()) return;
    PtySession& session = *it->session;
    if (session.running()) {
        // The shell's pid is the process group of the terminal's programs.
        session.hangUp();
        hungUp_.emplace_back(session.pid(), Clock::now());
    }
    for (auto& client : clients_) {
        if (client->session != id) continue;
        client->queue(encodeJson(FrameType::exit, OrderedJson::object()));
        client->session.clear();
        client->closing = true;
    }
    session.removeFiles();
    sessions_.erase(it);
}

OrderedJson Daemon::listEntry(const PtySession& session) const {
    OrderedJson entry{{"id", session.id()},
                      {"name", session.name()},
                      {"alive", session.running()},
                      {"interrupted", session.interrupted()},
                      {"last_active", session.lastActive()}};
    if (!session.foreground().empty()) entry["fg"] = session.foreground();
    OrderedJson devices = OrderedJson::array();
    for (const auto& client : clients_)
        if (client->session == session.id() && !client->closing)
            devices.push_back(client->device.empty() ? "?" : client->device);
    if (!devices.empty()) entry["devices"] = devices;
    return entry;
}

OrderedJson Daemon::list() const {
    OrderedJson list = OrderedJson::array();
    for (const auto& entry : sessions_)
        if (!entry.session->exited()) list.push_back(listEntry(*entry.session));
    return list;
}

// Output is queued from the client's offset a chunk at a time, so a slow reader holds back
// only its own stream; the exit follows once everything was queued.
void Daemon::fill(Client& client) {
    if (client.session.empty() || client.closing) return;
    Entry* entry = find(client.session);
    if (!entry) return;
    PtySession& session = *entry->session;
    const HistoryRing& history = session.history();
    // Output the ring no longer holds is lost to this client; it goes on from the oldest kept.
    client.sent = std::max(client.sent, history.start());
    while (client.queued() < kMaxQueued && client.sent < history.end()) {
        const std::string data = history.read(client.sent, kOutputChunk);
        client.queue(encodeData(FrameType::output, client.sent, asBytes(data)));
        client.sent += data.size();
    }
    if (session.exited() && client.sent == history.end() && !client.exitSent) {
        client.queue(encodeJson(FrameType::exit, OrderedJson{{"code", session.exitCode()}}));
        client.exitSent = true;
        client.closing = true;
        if (!entry->exitDeliveredAt) entry->exitDeliveredAt = Clock::now();
    }
}

void Daemon::flush(Client& client) {
    while (client.queued() > 0) {
        const ssize_t n = ::write(client.fd, client.out.data() + client.outAt, client.queued());
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN) {
                client.out.clear();
                client.outAt = 0;
                client.closing = true;
            }
            break;
        }
        client.outAt += static_cast<std::size_t>(n);
        client.lastProgress = Clock::now();
    }
    if (client.outAt == client.out.size()) {
        client.out.clear();
        client.outAt = 0;
    } else if (client.outAt > kMaxQueued) {
        client.out.erase(0, client.outAt);
        client.outAt = 0;
    }
}

// The terminal is read no faster than a live client takes the output, so that the history
// ring never overwrites what an attached client has not seen yet.
bool Daemon::throttled(const PtySession& session) const {
    const HistoryRing& history = session.history();
    const std::uint64_t limit = history.capacity() / 2;
    const auto now = Clock::now();
    return std::any_of(clients_.begin(), clients_.end(), [&](const std::unique_ptr<Client>& c) {
        return c->session == session.id() && !c->closing && history.end() - c->sent + c->queued() > limit &&
               now - c->lastProgress < kStuckClient;
    });
}

}  // namespace

int runDaemon() {
    return Daemon().run();
}

}  // namespace ostrel::agent
