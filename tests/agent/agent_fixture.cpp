/*
 * Drives the real agent binary from tests through pipes. AgentHome owns a temporary home and runs
 * single commands in it to their end, while Attach keeps one attach process open and turns its
 * output into frames. Both start their child with spawn(), which points the home and XDG folders
 * into the temporary one. Children are reaped with waitpid(), but the daemon is known only by its
 * pid file, so stopping it means polling until it is gone.
 */
#include "agent/agent_fixture.h"
#include "ostrel_core/bytes.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace ostrel::agent::test {

namespace {

// Runs the agent with `args` in a child whose standard input and output are pipes.
pid_t spawn(const AgentHome& home, const std::vector<std::string>& args, int& in, int& out,
            const std::map<std::string, std::string>& extra = {}) {
    // Close-on-exec keeps the child from holding the write end of its own input, which would hide
    // the end of input from it. dup2() clears the flag on the copies at 0 and 1, so those survive
    // the exec.
    int toChild[2], fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    auto environment = home.environment();
    // An entry in `extra` wins over the home's own value for the same key.
    for (const auto& [key, value] : extra) environment[key] = value;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(toChild[0], 0);
        ::dup2(fromChild[1], 1);
        // These overwrite single entries of the inherited environment. XDG_RUNTIME_DIR is removed
        // after them, so it is gone even when `extra` sets it.
        for (const auto& [key, value] : environment) ::setenv(key.c_str(), value.c_str(), 1);
        ::unsetenv("XDG_RUNTIME_DIR");
        // Groups go first and the user last, since after setuid() the process may no longer change
        // its groups. Status 126 means the switch failed, 127 that the binary could not be
        // started.
        if (const auto user = home.runAs()) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(user->second) != 0 || ::setuid(user->first) != 0)
                ::_exit(126);
        }
        std::vector<char*> argv{const_cast<char*>(OSTREL_AGENT_BINARY)};
        for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execv(OSTREL_AGENT_BINARY, argv.data());
        ::_exit(127);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    in = toChild[1];
    out = fromChild[0];
    // The caller now owns both pipe ends and must wait for the pid.
    return pid;
}

// Alive and not a zombie (nobody may reap an orphaned daemon in a container).
bool processExists(pid_t pid) {
    // Signal 0 delivers nothing and only tests whether the pid exists. Zero and negative pids are
    // refused because kill() would take them for process groups.
    if (pid <= 0 || ::kill(pid, 0) != 0) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    // The name in parentheses may itself contain a parenthesis, so the last one counts. In "42
    // (agent) Z 1" it is at index 9 and the state at 11. If the file cannot be read the process
    // counts as alive, and the polling callers ask again.
    const auto paren = text.rfind(')');
    return paren == std::string::npos || paren + 2 >= text.size() || text[paren + 2] != 'Z';
}

}  // namespace

AgentHome::AgentHome(const std::string& user) {
    // mkdtemp() writes the chosen name over the X's, so this must be a writable array.
    char pattern[] = "/tmp/ostrel-agent-test-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
    path_ = pattern;
    if (user.empty()) return;
    // The folder is made for the test's own user alone, so another user needs to become its owner
    // to work in it.
    const passwd* entry = ::getpwnam(user.c_str());
    if (!entry || ::chown(path_.c_str(), entry->pw_uid, entry->pw_gid) != 0)
        throw std::runtime_error("cannot give the home to " + user);
    runAs_ = std::pair{entry->pw_uid, entry->pw_gid};
}

AgentHome::~AgentHome() {
    stopDaemon(SIGTERM);
    // The daemon's shells, hung up as it went, may still be writing (a shell's history file).
    for (int i = 0; i < 100 && std::filesystem::exists(path_); ++i) {
        // With an error code a failed removal does not throw out of the destructor. It is tried up
        // to 100 times, 20 ms apart, so for about 2 s.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
        if (std::filesystem::exists(path_)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void AgentHome::writeConfig(const std::string& text) const {
    std::filesystem::create_directories(path_ + "/.config/ostrel-ssh");
    // The temporary stream closes at the end of the statement, so the text is in the file when the
    // method returns.
    std::ofstream(path_ + "/.config/ostrel-ssh/config") << text;
}

std::map<std::string, std::string> AgentHome::environment() const {
    return {{"HOME", path_},
            {"XDG_CONFIG_HOME", path_ + "/.config"},
            {"XDG_STATE_HOME", path_ + "/.local/state"}};
}

std::pair<int, std::string> AgentHome::run(const std::vector<std::string>& args, const std::string& input,
                                           const std::map<std::string, std::string>& extra) const {
    int in = -1, out = -1;
    const pid_t pid = spawn(*this, args, in, out, extra);
    // Input is written on a thread of its own while this one reads. With both on one thread, a
    // child blocked on a full output pipe and a test blocked on a full input pipe would wait for
    // each other forever.
    std::thread writer([&] {
        for (std::size_t done = 0; done < input.size();) {
            const ssize_t n = ::write(in, input.data() + done, input.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(in);
    });
    std::string output;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out, buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<std::size_t>(n));
    writer.join();
    ::close(out);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal gives -1, which no exit status (0 to 255) can equal.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

pid_t AgentHome::daemonPid() const {
    std::ifstream file(stateDir() + "/daemon.pid");
    // A missing or unreadable file leaves 0, which processExists() refuses; a stale pid whose
    // process is gone also gives 0.
    pid_t pid = 0;
    file >> pid;
    return processExists(pid) ? pid : 0;
}

void AgentHome::stopDaemon(int signal) const {
    const pid_t pid = daemonPid();
    if (pid <= 0) return;
    ::kill(pid, signal);
    // Waits up to 5 s (500 times 10 ms) before resorting to SIGKILL, then up to 5 s more.
    for (int i = 0; i < 500 && processExists(pid); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (processExists(pid)) ::kill(pid, SIGKILL);
    for (int i = 0; i < 500 && processExists(pid); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

Attach::Attach(const AgentHome& home) {
    pid_ = spawn(home, {"attach"}, in_, out_);
}

Attach::~Attach() {
    // Closing the pipe is what gives the agent its end of input, so it must come before the wait
    // of up to 3 s.
    if (in_ >= 0) ::close(in_);
    if (pid_ > 0) {
        // Given its end of input, it leaves on its own; a stuck one is killed.
        for (int i = 0; i < 300; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                // Marks the child as reaped, so the block below does not signal a pid that may by
                // now belong to another process.
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    if (out_ >= 0) ::close(out_);
}

void Attach::sendRaw(const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        // A pipe may take only part of the bytes, so the loop goes on from where the last write
        // stopped. A failed write ends it without an error.
        const ssize_t n = ::write(in_, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

void Attach::send(const Bytes& frame) {
    sendRaw(asString(frame));
}

void Attach::hello(const nlohmann::ordered_json& fields) {
    nlohmann::ordered_json hello{{"v", 1}, {"lang", "en"}, {"device", "Linux · test"},
                                 {"device_id", "testdevice01"}, {"session", "new"},
                                 {"offset", 0}, {"cols", 80}, {"rows", 24},
                                 {"term", "xterm-256color"}};
    // Passing only {"cols", 100} replaces the 80 and leaves the other keys as they are; an unknown
    // key is appended.
    for (const auto& [key, value] : fields.items()) hello[key] = value;
    send(encodeJson(FrameType::hello, hello));
}

void Attach::input(const std::string& text) {
    send(encodeFrame(FrameType::input, asBytes(text)));
}

std::vector<Frame> Attach::poll(std::chrono::milliseconds wait) {
    std::vector<Frame> frames;
    if (ended_) return frames;
    pollfd fd{out_, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(wait.count())) <= 0) return frames;
    char buffer[256 * 1024];
    const ssize_t n = ::read(out_, buffer, sizeof buffer);
    // A closed pipe also wakes ::poll(), and the read then gives 0. That sets ended_, after which
    // later calls return at once.
    if (n <= 0) {
        ended_ = true;
        return frames;
    }
    return parser_.add(ByteView(reinterpret_cast<const std::uint8_t*>(buffer), static_cast<std::size_t>(n)));
}

std::vector<Frame> Attach::readUntil(const std::function<bool(const std::vector<Frame>&)>& done) {
    std::vector<Frame> frames;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // `done` is first asked with no frames at all, so it must cope with an empty list. Frames that
    // arrive in the same read as the awaited one are returned too. Running out of time is not
    // reported, so a test has to check what it got.
    while (!ended_ && !done(frames) && std::chrono::steady_clock::now() < deadline)
        for (Frame& frame : poll(std::chrono::milliseconds(100))) frames.push_back(std::move(frame));
    return frames;
}

std::vector<Frame> Attach::readAll() {
    // The condition is never met, so this stops at the end of output or after readUntil()'s 20 s.
    return readUntil([](const std::vector<Frame>&) { return false; });
}

void Attach::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    // Tells the destructor that the child is already reaped; it then only closes the pipes.
    pid_ = -1;
    ended_ = true;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& text, std::filesystem::perms mode) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    // Set after writing, so a read-only mode does not hinder the write, and the umask does not
    // alter the result.
    std::filesystem::permissions(path, mode);
}

std::string newKey() {
    Bytes blob;
    appendString(blob, asBytes("ssh-ed25519"));
    // An Ed25519 public key is 32 bytes long; random ones suffice, as no private key belongs to
    // them.
    appendString(blob, randomBytes(32));
    return "ssh-ed25519 " + base64Encode(blob);
}

bool hasType(const std::vector<Frame>& frames, FrameType type) {
    return firstOf(frames, type) != nullptr;
}

const Frame* firstOf(const std::vector<Frame>& frames, FrameType type) {
    const auto it = std::find_if(frames.begin(), frames.end(), [type](const Frame& f) { return f.type() == type; });
    // The pointer leads into the caller's vector and is valid only while that vector lives
    // unchanged; a temporary must not be passed if the frame is used later.
    return it == frames.end() ? nullptr : &*it;
}

std::string outputOf(const std::vector<Frame>& frames) {
    std::string out;
    for (const Frame& frame : frames)
        if (frame.type() == FrameType::output) out += asString(frame.data().bytes);
    return out;
}

}  // namespace ostrel::agent::test
