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
#include <optional>
#include <vector>

#include "agent/agent_config.h"
#include "agent/agent_paths.h"
#include "agent/auto_update.h"
#include "agent/client_frames.h"
#include "agent/pty_session.h"
#include "agent/self_update.h"
#include "agent/session_meta.h"
#include "agent/share_door.h"
#include "ostrel_core/frames.h"

namespace ostrel::agent {

namespace {

using Clock = std::chrono::steady_clock;
using OrderedJson = nlohmann::ordered_json;

constexpr std::size_t kMaxClients = 64;
// Other users' connections at once, so that they can never take all of the owner's places.
constexpr std::size_t kMaxGuestClients = 16;
constexpr std::size_t kMaxSessions = 100;
constexpr std::size_t kOutputChunk = 64 * 1024;
constexpr std::size_t kMaxQueued = 1024 * 1024;  // queued for one client before it must read
constexpr auto kHelloTimeout = std::chrono::seconds(30);
constexpr auto kIdleExit = std::chrono::seconds(10);
constexpr auto kKeepExited = std::chrono::seconds(30);
// A client that has taken nothing for this long no longer holds its session's output back
// (its link is probably dead; the app will come back on a new one).
constexpr auto kStuckClient = std::chrono::seconds(5);
constexpr auto kHandoverOffer = std::chrono::minutes(10);
constexpr std::size_t kMaxShares = 16;  // users per session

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
    // Came in through the door for this other user (who is served only what is shared).
    std::optional<uid_t> guest;

    std::size_t queued() const { return out.size() - outAt; }
    void queue(const Bytes& frame) { out.append(reinterpret_cast<const char*>(frame.data()), frame.size()); }
};

// Another user who may join a session (as its owner: same programs, same rights).
struct Share {
    uid_t uid = 0;
    std::string user;
    bool view = false;  // watch only
};

// An offer to another user to take a session over: they get a session of their own with
// this one's history and folder, and this one ends.
struct Offer {
    uid_t uid = 0;
    std::string user;
    Clock::time_point until;
};

struct Entry {
    std::unique_ptr<PtySession> session;
    std::optional<Clock::time_point> exitDeliveredAt;
    std::vector<Share> shares;
    std::optional<Offer> offer;

    Share* shareFor(uid_t uid) {
        for (Share& share : shares)
            if (share.uid == uid) return &share;
        return nullptr;
    }
    const Share* shareFor(uid_t uid) const { return const_cast<Entry*>(this)->shareFor(uid); }
    bool offeredTo(uid_t uid) const { return offer && offer->uid == uid && Clock::now() < offer->until; }
};

class Daemon {
public:
    int run();

private:
    bool lock();
    bool listen();
    void checkSocket();
    void loadSessions();
    void accept(int listening, std::optional<uid_t> guest);
    void guestHello(Client& client, const Hello& request);
    void guestAttach(Client& client, const Hello& request);
    void handOver(Client& client, Entry& entry);
    OrderedJson guestList(uid_t guest) const;
    void share(Client& client, Entry& entry, const Hello& request);
    void syncShares();
    void readClient(Client& client);
    void handle(Client& client, const Frame& frame);
    void hello(Client& client, const Hello& request);
    void attach(Client& client, const Hello& request);
    // Joins `client` to `session`: the welcome (with the id as the client knows it), output
    // from `offset` on (within the history kept), and the foreground program.
    void join(Client& client, const PtySession& session, const std::string& shownId, bool tellView,
              std::uint64_t offset);
    void control(Client& client, const Hello& request);
    void notice(Client& client, const Hello& request);
    void kill(const std::string& id);
    OrderedJson listEntry(const Entry& item) const;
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
    ShareDoors doors_;
    std::string selfName_;  // this user's name, which guests put before our session ids
    std::vector<Entry> sessions_;
    std::vector<std::unique_ptr<Client>> clients_;
    std::vector<std::pair<pid_t, Clock::time_point>> hungUp_;  // killed shells, until reaped
    Clock::time_point idleSince_ = Clock::now();
    Clock::time_point lastHousekeeping_{};
    // Where this daemon's program lives (the update replaces the file there), and the
    // background update it started, until reaped.
    std::optional<std::string> executable_ = ownExecutable();
    AutoUpdateTimer autoUpdate_{Clock::now()};
    pid_t updater_ = -1;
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
            sessions_.push_back(Entry{std::move(session), std::nullopt, {}, std::nullopt});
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
    selfName_ = userName(::geteuid()).value_or(std::to_string(::geteuid()));
    // Doors left by an earlier daemon of this home lead nowhere.
    clearShareFolder();

    while (!stopRequested) {
        for (auto& client : clients_) fill(*client);
        std::vector<pollfd> fds{{listen_, POLLIN, 0}};
        std::vector<std::pair<uid_t, int>> doors(doors_.doors().begin(), doors_.doors().end());
        for (const auto& [guest, fd] : doors) fds.push_back({fd, POLLIN, 0});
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
        // Before any request can close a door (new clients have no entry in `fds` yet).
        for (const auto& [guest, fd] : doors)
            if (fds[at++].revents & POLLIN) accept(fd, guest);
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
        if (fds[0].revents & POLLIN) accept(listen_, std::nullopt);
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
    // Offers last ten minutes, and only while the session runs.
    for (auto& entry : sessions_)
        if (entry.offer && (Clock::now() >= entry.offer->until || !entry.session->running())) entry.offer.reset();
    try {
        syncShares();
    } catch (const std::exception&) {
        // A door that cannot be opened again stays shut.
    }
    checkSocket();
    if (updater_ > 0 && ::waitpid(updater_, nullptr, WNOHANG) == updater_) updater_ = -1;
    if (config_.autoUpdate && executable_ && updater_ < 0 && autoUpdate_.due(Clock::now()))
        updater_ = startAutoUpdate(*executable_);
}

void Daemon::accept(int listening, std::optional<uid_t> guest) {
    for (;;) {
        const int fd = ::accept4(listening, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        // Only this user's own processes, or on a door only the user it was opened for; the
        // folders' modes and ACLs say the same, this makes sure.
        const auto guests = std::count_if(clients_.begin(), clients_.end(), [](const auto& c) { return c->guest.has_value(); });
        if (peerUid(fd) != guest.value_or(::geteuid()) || clients_.size() >= kMaxClients ||
            (guest && static_cast<std::size_t>(guests) >= kMaxGuestClients)) {
            ::close(fd);
            continue;
        }
        auto client = std::make_unique<Client>();
        client->fd = fd;
        client->guest = guest;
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
    if (client.guest) return guestHello(client, request);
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
            sessions_.push_back(Entry{PtySession::create(request, config_), std::nullopt, {}, std::nullopt});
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
    join(client, *entry->session, entry->session->id(), false, request.offset);
}

void Daemon::join(Client& client, const PtySession& session, const std::string& shownId, bool tellView,
                  std::uint64_t offset) {
    client.session = session.id();
    const HistoryRing& history = session.history();
    OrderedJson welcome{{"session", shownId}, {"head_offset", history.end()}};
    if (tellView && client.view) welcome["view"] = true;
    if (!session.name().empty()) welcome["name"] = session.name();
    client.queue(encodeJson(FrameType::welcome, welcome));
    client.sent = std::clamp(offset, history.start(), history.end());
    if (!session.foreground().empty()) {
        client.queue(encodeJson(FrameType::fg, OrderedJson{{"name", session.foreground()}}));
        client.foregroundSent = session.foreground();
    }
}

void Daemon::control(Client& client, const Hello& request) {
    Entry* entry = find(request.session);
    if (!entry || !entry->session->running()) return refuse(client, "no such session");
    if (request.ctl == "share" || request.ctl == "handover") {
        share(client, *entry, request);
        if (client.closing) return;
    } else if (request.ctl == "unshare") {
        // With a user: that user's share and offer; without: all of them.
        std::erase_if(entry->shares, [&](const Share& s) { return request.user.empty() || s.user == request.user; });
        if (entry->offer && (request.user.empty() || entry->offer->user == request.user)) entry->offer.reset();
    } else {
        return refuse(client, "unknown control request");
    }
    syncShares();
    client.queue(encodeJson(FrameType::sessions, OrderedJson::array({listEntry(*entry)})));
    client.closing = true;
}

void Daemon::share(Client& client, Entry& entry, const Hello& request) {
    if (request.user.empty()) return refuse(client, "no user given");
    // The name is looked up here, on this server, and only its uid is used from then on.
    const auto uid = uidOfUser(request.user);
    if (!uid) return refuse(client, "no such user: " + request.user);
    if (*uid == ::geteuid()) return refuse(client, "that is this session's own user");
    if (request.ctl == "handover") {
        entry.offer = Offer{*uid, request.user, Clock::now() + kHandoverOffer};
    } else if (Share* known = entry.shareFor(*uid)) {
        known->view = request.view;
    } else {
        if (entry.shares.size() >= kMaxShares) return refuse(client, "shared with too many users");
        entry.shares.push_back(Share{*uid, request.user, request.view});
    }
    try {
        syncShares();
    } catch (const std::exception& e) {
        // Not shared after all: the door could not be opened.
        if (request.ctl == "handover") entry.offer.reset();
        else std::erase_if(entry.shares, [&](const Share& s) { return s.uid == *uid; });
        refuse(client, e.what());
    }
}

// Opens the doors the shares and offers need, closes the others, and lets go of guests
// whose share has ended. Throws when a door cannot be opened.
void Daemon::syncShares() {
    std::vector<uid_t> guests;
    for (const Entry& entry : sessions_) {
        if (!entry.session->running()) continue;
        for (const Share& share : entry.shares) guests.push_back(share.uid);
        if (entry.offer && Clock::now() < entry.offer->until) guests.push_back(entry.offer->uid);
    }
    std::sort(guests.begin(), guests.end());
    guests.erase(std::unique(guests.begin(), guests.end()), guests.end());
    for (auto& client : clients_) {
        if (!client->guest || client->session.empty() || client->closing) continue;
        const Entry* entry = find(client->session);
        if (!entry || !entry->shareFor(*client->guest)) {
            client->session.clear();
            refuse(*client, "the session is no longer shared with you");
        }
    }
    doors_.sync(guests);
}

void Daemon::guestHello(Client& client, const Hello& request) {
    switch (request.kind) {
        case Hello::Kind::list:
            client.queue(encodeJson(FrameType::sessions, guestList(*client.guest)));
            client.closing = true;
            return;
        case Hello::Kind::attach: return guestAttach(client, request);
        default: return refuse(client, "not allowed");
    }
}

// What this user shares with or offers to `guest`: ids as they are here; the guest's side
// puts the owner's name in front.
OrderedJson Daemon::guestList(uid_t guest) const {
    OrderedJson list = OrderedJson::array();
    for (const Entry& entry : sessions_) {
        const PtySession& session = *entry.session;
        const Share* share = entry.shareFor(guest);
        const bool offered = entry.offeredTo(guest);
        if (!session.running() || (!share && !offered)) continue;
        OrderedJson item{{"id", session.id()},
                         {"name", session.name()},
                         {"alive", true},
                         {"last_active", session.lastActive()}};
        if (!session.foreground().empty()) item["fg"] = session.foreground();
        if (share && share->view && !offered) item["mode"] = "view";
        if (offered) item["handover"] = true;
        list.push_back(item);
    }
    return list;
}

void Daemon::guestAttach(Client& client, const Hello& request) {
    // "<owner>/<id>" or the bare id; the owner part is ours by the door it came through.
    const std::string id = request.session.substr(request.session.rfind('/') + 1);
    Entry* entry = find(id);
    if (!entry || !entry->session->running()) return refuse(client, "no such session");
    if (request.take) {
        if (!entry->offeredTo(*client.guest)) return refuse(client, "the session is not offered to you");
        return handOver(client, *entry);
    }
    const Share* share = entry->shareFor(*client.guest);
    if (!share) return refuse(client, "the session is not shared with you");
    PtySession& session = *entry->session;
    client.view = share->view || request.view;
    if (!client.view) session.resize(request.cols, request.rows);
    // Guests know the session as "<owner>/<id>", and are told when they may only watch.
    join(client, session, selfName_ + "/" + session.id(), true, request.offset);
}

// The guest gets the session's name, folder and history (a welcome, history frames, an
// exit) to start a session of its own with; this one then ends.
void Daemon::handOver(Client& client, Entry& entry) {
    PtySession& session = *entry.session;
    const HistoryRing& history = session.history();
    OrderedJson welcome{{"session", selfName_ + "/" + session.id()},
                        {"head_offset", history.end()},
                        {"cwd", session.folder()}};
    if (!session.name().empty()) welcome["name"] = session.name();
    client.queue(encodeJson(FrameType::welcome, welcome));
    for (std::uint64_t at = history.start(); at < history.end();) {
        const std::string data = history.read(at, kOutputChunk);
        if (data.empty()) break;
        client.queue(encodeData(FrameType::history, at, asBytes(data)));
        at += data.size();
    }
    client.queue(encodeJson(FrameType::exit, OrderedJson::object()));
    client.closing = true;
    const std::string taker = entry.offer ? entry.offer->user : std::string("another user");
    for (auto& other : clients_)
        if (other->session == session.id() && !other->closing)
            other->queue(encodeJson(FrameType::notice, OrderedJson{{"text", "the session was handed over to " + taker}}));
    kill(session.id());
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
    try {
        syncShares();
    } catch (const std::exception&) {
        // Only closing doors here.
    }
}

OrderedJson Daemon::listEntry(const Entry& item) const {
    const PtySession& session = *item.session;
    OrderedJson entry{{"id", session.id()},
                      {"name", session.name()},
                      {"alive", session.running()},
                      {"interrupted", session.interrupted()},
                      {"last_active", session.lastActive()}};
    if (!session.foreground().empty()) entry["fg"] = session.foreground();
    if (!item.shares.empty()) {
        OrderedJson shares = OrderedJson::array();
        for (const Share& share : item.shares) {
            OrderedJson item{{"user", share.user}};
            if (share.view) item["view"] = true;
            shares.push_back(item);
        }
        entry["shares"] = shares;
    }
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
        if (!entry.session->exited()) list.push_back(listEntry(entry));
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
