// The session daemon: owns the sessions (a shell on a pseudo-terminal each, with all its
// output kept as history indexed by byte offset) and serves attach connections over a unix
// socket. A session outlives the connections attached to it.

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "ostrel_core/frames.h"
#include "standin.h"

namespace standin {

namespace {

using Json = nlohmann::ordered_json;
using ostrel::FrameType;

struct Share {
    std::string user;
    bool view = false;
};

// Held by unique_ptr in the daemon, so a Session pointer survives growth of the list. Clients
// refer to a session by id and look it up each time, so removing one leaves no dangling pointer.
struct Session {
    std::string id;
    std::string name;
    std::string owner;  // the user it runs for
    std::vector<Share> shares;
    std::string handoverTo;  // offered to this user, until taken
    std::int64_t lastActive = 0;
    pid_t pid = -1;
    int pty = -1;
    // Never trimmed, because the index of a byte here is the offset that clients count by.
    std::string history;
    bool exited = false;
    int exitCode = 0;
    // When the exit was first sent: the session stays a while longer for a client whose
    // connection broke before the exit reached it.
    std::optional<std::chrono::steady_clock::time_point> exitSentAt;
};

struct Client {
    int fd = -1;
    // Keeps an incomplete frame until the next read brings the rest.
    ostrel::FrameParser parser;
    // Encoded frames waiting to be written; frames leave in the order they were appended.
    std::string out;
    std::string session;  // attached session id
    std::string user;     // who connected (its peer credentials, or the "user" knob)
    std::string device;   // the hello's device label
    bool view = false;    // attached to a view-only share: input is dropped
    // Offset in the session's history up to which output has been queued in `out`, though perhaps
    // not written yet.
    std::uint64_t sent = 0;
    bool exitSent = false;
    bool stalled = false;
    bool done = false;  // close after the output is written
    // The most history bytes put into one output frame; the "chunk" knob changes it at attach.
    std::size_t chunk = 32 * 1024;
};

// An id is "s" and eight hex digits: the number 0x1a2b becomes "s00001a2b". The generator is
// seeded once per process.
std::string newSessionId() {
    static std::mt19937_64 random(std::random_device{}());
    char text[20];
    std::snprintf(text, sizeof(text), "s%08llx",
                  static_cast<unsigned long long>(random() & 0xFFFFFFFFULL));
    return text;
}

void append(std::string& out, const ostrel::Bytes& frame) {
    out.append(reinterpret_cast<const char*>(frame.data()), frame.size());
}

// Creates one level after another: "/a/b" makes "/a", then "/a/b". Starting at 1 skips the leading
// slash. Errors are ignored, since an existing level reports one too; the chdir that follows in
// createSession shows whether the folder is usable.
void mkdirs(const std::string& path) {
    for (std::size_t at = 1; at <= path.size(); ++at) {
        if (at == path.size() || path[at] == '/') ::mkdir(path.substr(0, at).c_str(), 0755);
    }
}

// A single-threaded loop around poll. Requests append frames to a client's `out`, fill adds
// session output behind them, and flush writes what the socket takes, so nothing but flush writes
// to a client.
class Daemon {
public:
    int run();

private:
    bool listen();
    void accept();
    void readPty(Session& session);
    void reap();
    void readClient(Client& client);
    void handle(Client& client, const ostrel::Frame& frame);
    void hello(Client& client, const Json& hello);
    bool sessionRequest(Client& client, const Json& hello, const std::map<std::string, std::string>& knobs);
    Json listEntry(const Session& session, const std::string& user) const;
    Json listFor(const std::string& user, const std::map<std::string, std::string>& knobs) const;
    Session* attachable(Client& client, const std::string& wanted, bool take);
    Session* createSession(const Json& hello);
    void fill(Client& client);
    void flush(Client& client);
    Session* find(const std::string& id);

    int listen_ = -1;
    std::vector<std::unique_ptr<Session>> sessions_;
    std::vector<std::unique_ptr<Client>> clients_;
};

bool Daemon::listen() {
    ::mkdir(stateDir().c_str(), 0700);
    // Non-blocking, because accept below takes connections until none is left and must then return
    // instead of waiting.
    listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath().c_str(), sizeof(address.sun_path) - 1);
    // bind fails as soon as the socket file exists, even if its daemon is long gone. The probe
    // tells the cases apart: a successful connect means a living daemon, anything else a leftover
    // file that is removed before the second try.
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        // Another daemon may hold it; a stale socket file is replaced.
        const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool alive =
            ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        ::close(probe);
        // Gives way to the daemon already there; the attach that started this one keeps trying and
        // reaches the other.
        if (alive) return false;
        ::unlink(socketPath().c_str());
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
            return false;
    }
    std::ofstream(pidPath()) << ::getpid() << '\n';
    // Other users of the machine reach this daemon for sessions shared with them; who they
    // are comes from the socket's peer credentials.
    ::chmod(stateDir().c_str(), 0711);
    ::chmod(socketPath().c_str(), 0666);
    return ::listen(listen_, 64) == 0;
}

// One turn queues output, polls, reads terminals and then clients, writes, accepts, reaps, and
// last removes what is finished. Removal comes at the end because the steps before it hold
// references into both lists.
int Daemon::run() {
    if (!listen()) return 1;
    auto idleSince = std::chrono::steady_clock::now();
    for (;;) {
        // The order of entries is a contract with the loops after poll: the listening socket, then
        // the running sessions, then the clients. `at` walks the same order, so neither list may
        // change before its loop has run.
        std::vector<pollfd> fds{{listen_, POLLIN, 0}};
        for (auto& session : sessions_)
            if (!session->exited) fds.push_back({session->pty, POLLIN, 0});
        for (auto& client : clients_) {
            // Filling before the entry is made lets the check for POLLOUT see new output. Without
            // waiting output, POLLOUT would wake the loop constantly.
            fill(*client);
            fds.push_back(
                {client->fd, static_cast<short>(POLLIN | (client->out.empty() ? 0 : POLLOUT)), 0});
        }
        // The 200 ms timeout keeps reaping, expiry and the idle check going when no descriptor has
        // news.
        if (::poll(fds.data(), fds.size(), 200) < 0 && errno != EINTR) return 1;

        std::size_t at = 1;
        for (auto& session : sessions_)
            if (!session->exited && fds[at++].revents) readPty(*session);
        for (auto& client : clients_) {
            const short events = fds[at++].revents;
            // A hang-up or error goes to readClient as well, where the failing read marks the
            // client as done.
            if (events & (POLLIN | POLLHUP | POLLERR)) readClient(*client);
            // Tried without looking at POLLOUT, so an answer just queued leaves in the same turn;
            // a full socket simply leaves the rest for later.
            if (!client->done || !client->out.empty()) flush(*client);
        }
        // Comes after the client loop because a new client has no entry in `fds` yet.
        if (fds[0].revents & POLLIN) accept();
        reap();

        // A finished client stays until its last bytes are out, or the error or exit frame queued
        // for it would be lost.
        std::erase_if(clients_, [](const std::unique_ptr<Client>& c) {
            if (c->fd >= 0 && !(c->done && c->out.empty())) return false;
            if (c->fd >= 0) ::close(c->fd);
            return true;
        });
        // Counts 30 s from the first time the exit was queued for a client. A session that has
        // ended without anyone being told is kept.
        std::erase_if(sessions_, [](const std::unique_ptr<Session>& s) {
            if (!s->exitSentAt ||
                std::chrono::steady_clock::now() - *s->exitSentAt < std::chrono::seconds(30))
                return false;
            if (s->pty >= 0) ::close(s->pty);
            return true;
        });

        // Gone when nothing is left to keep, or when its home has been removed.
        struct stat info {};
        if (::stat(stateDir().c_str(), &info) != 0) return 0;
        // Three seconds without sessions and clients end the daemon; either one restarts the
        // count.
        if (!sessions_.empty() || !clients_.empty()) {
            idleSince = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - idleSince > std::chrono::seconds(3)) {
            ::unlink(socketPath().c_str());
            ::unlink(pidPath().c_str());
            return 0;
        }
    }
}

void Daemon::accept() {
    for (;;) {
        // The client's socket is non-blocking too, so a client that does not read cannot stop the
        // loop in flush.
        const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        auto client = std::make_unique<Client>();
        client->fd = fd;
        ucred peer{};
        socklen_t size = sizeof(peer);
        // The kernel supplies the peer's user id, so the client cannot choose it. If the lookup
        // fails, the name stays empty unless the "user" knob sets it.
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0)
            if (const passwd* entry = ::getpwuid(peer.uid)) client->user = entry->pw_name;
        clients_.push_back(std::move(client));
    }
}

void Daemon::readPty(Session& session) {
    // Drain what the terminal has: its reads come in small pieces.
    char buffer[64 * 1024];
    ssize_t n = 0;
    // At most 64 reads of 64 KiB, so 4 MiB, per turn: a program that prints without pause cannot
    // keep the loop from the other sessions and clients.
    for (int i = 0; i < 64 && (n = ::read(session.pty, buffer, sizeof(buffer))) > 0; ++i) {
        session.history.append(buffer, static_cast<std::size_t>(n));
        session.lastActive = static_cast<std::int64_t>(::time(nullptr));
    }
    // A positive n means the limit was reached with more perhaps waiting, and EAGAIN means the
    // terminal is drained. In both cases the session goes on.
    if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR))) return;
    // The program is gone (EIO on Linux once the last writer closed).
    int status = 0;
    // Follows the shell's convention for a death by signal: SIGHUP, number 1, gives 128 + 1 = 129.
    if (::waitpid(session.pid, &status, 0) == session.pid)
        session.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    session.exited = true;
}

// Catches a shell that has ended while a background program still holds its terminal open, in
// which case readPty sees no end.
void Daemon::reap() {
    for (auto& session : sessions_) {
        if (session->exited) continue;
        int status = 0;
        if (::waitpid(session->pid, &status, WNOHANG) == session->pid) {
            // Read what is left on the terminal before calling it done.
            char buffer[64 * 1024];
            // Has to happen before `exited` is set: fill sends the exit frame once a client has
            // all of the history and then closes it, so later bytes would never arrive.
            for (ssize_t n; (n = ::read(session->pty, buffer, sizeof(buffer))) > 0;)
                session->history.append(buffer, static_cast<std::size_t>(n));
            session->exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            session->exited = true;
        }
    }
}

// Reads once per turn; if more is waiting, poll reports the client again.
void Daemon::readClient(Client& client) {
    char buffer[64 * 1024];
    const ssize_t n = ::read(client.fd, buffer, sizeof(buffer));
    // The client is gone, so its waiting output is dropped as well. Being done with nothing left
    // to write, it is removed in this same turn. The end of attach's input arrives here too,
    // through its shutdown.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        client.done = true;
        client.out.clear();
        return;
    }
    if (n < 0 || client.stalled) return;  // a stalled agent reads and never answers
    try {
        for (const auto& frame : client.parser.add(ostrel::ByteView(
                 reinterpret_cast<const std::uint8_t*>(buffer), static_cast<std::size_t>(n))))
            handle(client, frame);
    } catch (const std::exception& e) {
        // A malformed frame or a bad value in a request costs just this client its connection: it
        // gets the message, and the sessions carry on.
        Json error{{"message", e.what()}};
        append(client.out, ostrel::encodeJson(FrameType::error, error));
        client.done = true;
    }
}

// The pointer is borrowed and holds until run removes expired sessions at the end of a turn. An
// empty id, as an unattached client has, finds nothing.
Session* Daemon::find(const std::string& id) {
    for (auto& session : sessions_)
        if (session->id == id) return session.get();
    return nullptr;
}

void Daemon::handle(Client& client, const ostrel::Frame& frame) {
    switch (frame.type()) {
        case FrameType::hello: hello(client, Json(frame.json())); break;
        case FrameType::input:
            // Input is silently dropped when the client has no session, the program has ended, or
            // the share is view-only.
            if (Session* session = find(client.session); session && !session->exited && !client.view) {
                session->lastActive = static_cast<std::int64_t>(::time(nullptr));
                const auto& bytes = frame.payload();
                for (std::size_t done = 0; done < bytes.size();) {
                    // The terminal may take just part of the bytes, so `done` advances by what was
                    // accepted.
                    const ssize_t n =
                        ::write(session->pty, bytes.data() + done, bytes.size() - done);
                    if (n < 0 && errno != EAGAIN && errno != EINTR) break;
                    if (n > 0) done += static_cast<std::size_t>(n);
                }
            }
            break;
        case FrameType::resize:
            if (Session* session = find(client.session); session && frame.payload().size() == 4) {
                // Two 16-bit numbers, high byte first, columns before rows: the bytes 0, 120, 0,
                // 40 mean 120 columns and 40 rows.
                const auto& p = frame.payload();
                winsize size{};
                size.ws_col = static_cast<unsigned short>((p[0] << 8) | p[1]);
                size.ws_row = static_cast<unsigned short>((p[2] << 8) | p[3]);
                ::ioctl(session->pty, TIOCSWINSZ, &size);
            }
            break;
        case FrameType::ping: append(client.out, ostrel::encodeFrame(FrameType::pong)); break;
        default: break;
    }
}

// Returns null when no process could be made. The owner is still empty on return; hello fills it
// in.
Session* Daemon::createSession(const Json& hello) {
    auto session = std::make_unique<Session>();
    session->id = newSessionId();
    session->name = hello.value("name", std::string());
    session->lastActive = static_cast<std::int64_t>(::time(nullptr));
    winsize size{};
    size.ws_col = static_cast<unsigned short>(hello.value("cols", 80));
    size.ws_row = static_cast<unsigned short>(hello.value("rows", 24));
    // With a home of /root, "~/src" becomes "/root/src". Other forms, such as "~name", are left as
    // they are.
    std::string cwd = hello.value("cwd", std::string());
    // "~" and "~/…" are the user's home, as the agent reads them.
    if (cwd == "~" || cwd.rfind("~/", 0) == 0) cwd = home() + cwd.substr(1);
    const bool makeDirectory = hello.value("mkdir", false);
    const std::string command = hello.value("cmd", std::string());
    int master = -1;
    // The child gets the new terminal as its standard streams and controlling terminal, already at
    // the requested size, so the program never sees a wrong one.
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) return nullptr;
    if (pid == 0) {
        // A folder that cannot be entered ends the child with status 1. The session exists by
        // then, so the client sees a welcome followed by an exit with code 1, not an error.
        if (!cwd.empty()) {
            if (makeDirectory) mkdirs(cwd);
            if (::chdir(cwd.c_str()) != 0) ::_exit(1);
        } else if (::chdir(home().c_str()) != 0) {
            ::_exit(1);
        }
        ::setenv("TERM", hello.value("term", std::string("xterm-256color")).c_str(), 1);
        // A command runs through `sh -c`. Without one, the leading dash in the name "-sh" asks for
        // a login shell.
        if (!command.empty())
            ::execl("/bin/sh", "sh", "-c", command.c_str(), nullptr);
        else
            ::execl("/bin/sh", "-sh", "-i", nullptr);
        ::_exit(127);
    }
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    // Reached by the parent alone, as the child has either become the shell or exited.
    session->pid = pid;
    session->pty = master;
    sessions_.push_back(std::move(session));
    return sessions_.back().get();
}

// The first message of a connection decides what it is for: a request that is answered and closed,
// a new session, or an attach to an existing one. The welcome is queued here before fill ever sees
// the session id, so it precedes the output.
void Daemon::hello(Client& client, const Json& hello) {
    const auto knobs = readKnobs();
    if (knob(knobs, "stall") == "1") {
        client.stalled = true;
        return;
    }
    // Replaces the name from the peer credentials, and must come before the first comparison with
    // an owner.
    if (auto user = knob(knobs, "user"); !user.empty()) client.user = user;
    if (hello.contains("device") && hello["device"].is_string()) client.device = hello["device"];
    // A hello that names no session asks for a new one.
    const std::string wanted = hello.value("session", std::string("new"));
    // Knob: an agent too old for control requests simply attaches.
    if (!(hello.contains("ctl") && knob(knobs, "old_agent") == "1") && sessionRequest(client, hello, knobs))
        return;
    Session* session = wanted == "new" ? createSession(hello)
                                       : attachable(client, wanted, hello.value("take", false));
    if (session && wanted == "new") session->owner = client.user;
    if (!session) {
        // Also the answer when a new session could not be made.
        Json error{{"message", "no such session"}};
        if (knob(knobs, "history_off") == "1") error["reason"] = "history_off";
        append(client.out, ostrel::encodeJson(FrameType::error, error));
        client.done = true;
        return;
    }
    client.session = session->id;
    client.chunk = static_cast<std::size_t>(std::stoul(knob(knobs, "chunk", "32768")));
    // Checked after attachable, so a session just taken over counts as the user's own. A foreign
    // one is reported as "owner/id", the form attachable needs to find it again.
    const bool foreign = session->owner != client.user;
    Json welcome{{"session", foreign ? session->owner + "/" + session->id : session->id},
                 {"head_offset", session->history.size()}};
    if (foreign) welcome["view"] = client.view;
    if (!session->name.empty()) welcome["name"] = session->name;
    append(client.out, ostrel::encodeJson(FrameType::welcome, welcome));

    // The client says how much history it already has, and just the rest is sent. With 1000 bytes
    // of history, an offset of 900 sends the last 100; an offset of 5000 is cut to 1000 and sends
    // new output alone.
    const std::uint64_t wantedOffset = hello.value("offset", std::uint64_t{0});
    client.sent = std::min<std::uint64_t>(wantedOffset, session->history.size());
    // Knob: resend some bytes the app already has, to see them trimmed.
    const std::uint64_t overlap = std::stoull(knob(knobs, "overlap", "0"));
    // Taking the smaller of the two keeps the unsigned offset from wrapping below zero: at offset
    // 50 with an overlap of 200, sending starts at 0.
    client.sent -= std::min(client.sent, overlap);
    if (knob(knobs, "snapshot") == "1") {
        const std::string screen = "\x1b[H\x1b[2J[snapshot]";
        // The snapshot carries the end of the history as its offset and stands in for everything
        // before it, so sending resumes from there.
        append(client.out, ostrel::encodeData(FrameType::snapshot, session->history.size(),
                                              ostrel::asBytes(screen)));
        client.sent = session->history.size();
    }
    if (auto fg = knob(knobs, "fg"); !fg.empty()) {
        Json frame{{"name", fg}};
        if (auto prefix = knob(knobs, "tmux_prefix"); !prefix.empty())
            frame["tmux_prefix"] = prefix;
        append(client.out, ostrel::encodeJson(FrameType::fg, frame));
    }
    // Knob: an fg frame that names no program (only the tmux prefix, if one is set).
    if (knob(knobs, "fg_bare") == "1") {
        Json frame = Json::object();
        if (auto prefix = knob(knobs, "tmux_prefix"); !prefix.empty()) frame["tmux_prefix"] = prefix;
        append(client.out, ostrel::encodeJson(FrameType::fg, frame));
    }
    // Knob: attach, then never answer again (a link that silently died).
    if (knob(knobs, "stall_after_welcome") == "1") client.stalled = true;
    if (auto notice = knob(knobs, "notice"); !notice.empty())
        append(client.out, ostrel::encodeJson(FrameType::notice, Json{{"text", notice}}));
}

// "owner/id" names another user's session: attachable when it is shared with this user, or
// (with take) handed over to them, which makes it theirs.
Session* Daemon::attachable(Client& client, const std::string& wanted, bool take) {
    // The owner part is split off because find knows sessions by their bare id.
    const auto slash = wanted.find('/');
    Session* session = find(slash == std::string::npos ? wanted : wanted.substr(slash + 1));
    if (!session) return nullptr;
    // An own session that has just exited is still attached to, for its exit code.
    if (slash == std::string::npos) return session->owner == client.user ? session : nullptr;
    if (session->exited) return nullptr;
    // The prefix must name the present owner, so an "owner/id" noted before a handover stops
    // working after it.
    if (session->owner != wanted.substr(0, slash)) return nullptr;
    // An offer counts only together with `take`. Otherwise the user still needs a share, which is
    // looked for below.
    if (take && session->handoverTo == client.user) {
        session->owner = client.user;
        session->handoverTo.clear();
        // The shares were granted by the former owner and do not carry over to the new one.
        session->shares.clear();
        return session;
    }
    auto share = std::find_if(session->shares.begin(), session->shares.end(),
                              [&](const Share& s) { return s.user == client.user; });
    if (share == session->shares.end()) return nullptr;
    // Sets the flag that handle obeys for input and that hello reports in the welcome.
    client.view = share->view;
    return session;
}

// The same session looks different to its owner and to others: the owner sees shares and connected
// devices, someone else sees the owner's name and how they may use it.
Json Daemon::listEntry(const Session& session, const std::string& user) const {
    Json entry{{"id", session.id}, {"name", session.name}, {"alive", !session.exited},
               {"last_active", session.lastActive}};
    if (session.owner != user) {
        entry["id"] = session.owner + "/" + session.id;
        entry["owner"] = session.owner;
        // An offer takes precedence: an entry marked as a handover shows no mode, even if the
        // session is also shared with this user.
        if (session.handoverTo == user) {
            entry["handover"] = true;
        } else {
            for (const Share& share : session.shares)
                if (share.user == user) entry["mode"] = share.view ? "view" : "full";
        }
        return entry;
    }
    Json shares = Json::array();
    for (const Share& share : session.shares) shares.push_back(Json{{"user", share.user}, {"view", share.view}});
    if (!shares.empty()) entry["shares"] = shares;
    // One entry per live connection, so two connections with the same label appear twice; a client
    // that gave no label shows as "?".
    Json devices = Json::array();
    for (const auto& client : clients_)
        if (client->session == session.id && !client->done) devices.push_back(client->device.empty() ? "?" : client->device);
    if (!devices.empty()) entry["devices"] = devices;
    return entry;
}

Json Daemon::listFor(const std::string& user, const std::map<std::string, std::string>& knobs) const {
    Json list = Json::array();
    for (const auto& each : sessions_) {
        // An ended session is not listed, though its owner can still attach by id to fetch the
        // exit code.
        if (each->exited) continue;
        const bool mine = each->owner == user;
        const bool offered = each->handoverTo == user;
        const bool shared = std::any_of(each->shares.begin(), each->shares.end(),
                                        [&](const Share& s) { return s.user == user; });
        if (mine || offered || shared) list.push_back(listEntry(*each, user));
    }
    // Knob: entries the list also holds, as they are (other users' sessions, odd ones).
    if (auto extra = knob(knobs, "extra_sessions"); !extra.empty())
        for (const auto& entry : Json::parse(extra)) list.push_back(entry);
    return list;
}

// The session list, ending a session, and the control requests (share, unshare, hand
// over) answer with a sessions frame and close. False when the hello is an attach.
bool Daemon::sessionRequest(Client& client, const Json& hello, const std::map<std::string, std::string>& knobs) {
    const std::string wanted = hello.value("session", std::string("new"));
    const bool control = hello.contains("ctl");
    if (wanted != "list" && wanted != "kill" && !control) return false;
    // Set before any answer is queued; run keeps the connection until the answer has been written
    // and then closes it.
    client.done = true;
    const auto refuse = [&](const std::string& message) {
        append(client.out, ostrel::encodeJson(FrameType::error, Json{{"message", message}}));
    };
    // Knobs: refuse every list, or every control request, with this message.
    if (auto message = knob(knobs, control ? "refuse_ctl" : "refuse_list"); !message.empty()) {
        refuse(message);
        return true;
    }
    if (wanted == "kill") {
        // Sends a signal and nothing more. The end is noticed by a later readPty or reap, so the
        // list sent back right below can still show the session as alive.
        if (Session* victim = find(hello.value("kill", std::string()));
            victim && !victim->exited && victim->owner == client.user) {
            ::kill(victim->pid, SIGHUP);
        }
    }
    if (!control) {
        append(client.out, ostrel::encodeJson(FrameType::sessions, listFor(client.user, knobs)));
        return true;
    }
    Session* session = find(wanted);
    // Control requests are for the owner. A session that is missing, has ended or belongs to
    // someone else gets the same answer.
    if (!session || session->exited || session->owner != client.user) {
        refuse("no such session");
        return true;
    }
    const std::string ctl = hello.value("ctl", std::string());
    const std::string user = hello.value("user", std::string());
    if (ctl == "share") {
        if (user.empty() || user == client.user) {
            refuse("cannot share with that user");
            return true;
        }
        // Removing the old entry first means that sharing again replaces the mode: a user never
        // appears twice.
        std::erase_if(session->shares, [&](const Share& s) { return s.user == user; });
        session->shares.push_back(Share{user, hello.value("view", false)});
    } else if (ctl == "unshare") {
        // Without a user name, all shares are removed.
        std::erase_if(session->shares, [&](const Share& s) { return user.empty() || s.user == user; });
    } else if (ctl == "handover") {
        if (user.empty() || user == client.user) {
            refuse("cannot hand over to that user");
            return true;
        }
        // There is one offer at a time, and a later one replaces it. Ownership changes when that
        // user attaches with `take`.
        session->handoverTo = user;
    } else {
        refuse("unknown control request");
        return true;
    }
    // Answers with a list of one, showing the session as it is after the change.
    append(client.out, ostrel::encodeJson(FrameType::sessions, Json::array({listEntry(*session, client.user)})));
    return true;
}

// Queue output from the client's offset, a little at a time so that a slow reader holds
// back only its own stream; then the exit once everything was sent.
void Daemon::fill(Client& client) {
    if (client.done || client.session.empty()) return;
    Session* session = find(client.session);
    if (!session) return;
    // The 1 MiB limit is checked before a frame is added, so the queue may pass it by the last
    // frame. The rest stays in the history until flush has made room.
    while (client.out.size() < 1024 * 1024 && client.sent < session->history.size()) {
        const std::size_t size =
            std::min<std::size_t>(client.chunk, session->history.size() - client.sent);
        // The output frame written in place: type, length, offset, bytes.
        const auto length = static_cast<std::uint32_t>(8 + size);
        // 13 bytes: 1 for the type, 4 for the length, 8 for the offset. The length covers the
        // offset and the data but not the first 5 bytes, so 32768 bytes of output give 32776.
        char header[13] = {static_cast<char>(FrameType::output)};
        // High byte first: the shifts run 24, 16, 8, 0, so 32776 is written as 0, 0, 128, 8.
        for (int i = 0; i < 4; ++i) header[1 + i] = static_cast<char>(length >> (24 - 8 * i));
        for (int i = 0; i < 8; ++i) header[5 + i] = static_cast<char>(client.sent >> (56 - 8 * i));
        client.out.append(header, sizeof(header));
        client.out.append(session->history, client.sent, size);
        client.sent += size;
    }
    // An ended session's history no longer grows, so reaching its size means the client has
    // everything and the exit frame can be the last one.
    if (session->exited && client.sent == session->history.size() && !client.exitSent) {
        append(client.out, ostrel::encodeJson(FrameType::exit, Json{{"code", session->exitCode}}));
        client.exitSent = true;
        // Set for the first client told and not moved by later ones, so reconnecting does not
        // prolong the session's stay.
        if (!session->exitSentAt) session->exitSentAt = std::chrono::steady_clock::now();
        client.done = true;
    }
}

void Daemon::flush(Client& client) {
    std::size_t written = 0;
    while (written < client.out.size()) {
        const ssize_t n =
            ::write(client.fd, client.out.data() + written, client.out.size() - written);
        // A full socket keeps the remainder for the next turn. Any other error than an
        // interruption means the client is lost: clearing its output lets run remove it.
        if (n < 0) {
            if (errno != EAGAIN && errno != EINTR) {
                client.out.clear();
                client.done = true;
                return;
            }
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    // Removes exactly what was written; a frame cut in the middle continues from there next time.
    client.out.erase(0, written);
}

}  // namespace

int runDaemon() {
    return Daemon().run();
}

}  // namespace standin
