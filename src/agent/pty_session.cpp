#include "agent/pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <stdexcept>

#include "agent/agent_paths.h"

namespace ostrel::agent {

namespace {

constexpr std::size_t kMaxMeta = 64 * 1024;

std::int64_t now() {
    return static_cast<std::int64_t>(::time(nullptr));
}

// The user's login shell, or /bin/sh when it is missing or not runnable. SHELL first (sshd
// sets it from the user database): the self-contained agent's static C library cannot load
// the system's LDAP or sssd modules that getpwuid may need.
std::string userShell() {
    if (const char* shell = std::getenv("SHELL"); shell && shell[0] == '/' && ::access(shell, X_OK) == 0)
        return shell;
    if (const passwd* entry = ::getpwuid(::geteuid()); entry && entry->pw_shell) {
        const std::string shell = entry->pw_shell;
        if (!shell.empty() && shell[0] == '/' && ::access(shell.c_str(), X_OK) == 0) return shell;
    }
    return "/bin/sh";
}

std::string expandFolder(const std::string& folder) {
    if (folder.empty() || folder == "~") return homeDir();
    if (folder.rfind("~/", 0) == 0) return homeDir() + folder.substr(1);
    if (folder[0] == '/') return folder;
    return homeDir() + "/" + folder;
}

// The bytes a resumed session may trust after a restart: what was written after the last
// save of the meta file may already have overwritten the oldest part of the ring.
std::uint64_t trustedStart(const SessionMeta& meta) {
    const std::uint64_t unsaved = std::min(meta.capacity, meta.capacity / 8 + 65536);
    const std::uint64_t reach = meta.end + unsaved;
    return std::max(meta.start, reach > meta.capacity ? reach - meta.capacity : 0);
}

}  // namespace

std::unique_ptr<PtySession> PtySession::create(const Hello& hello, const AgentConfig& config) {
    std::unique_ptr<PtySession> session(new PtySession());
    session->meta_.id = newSessionId();
    session->meta_.name = hello.name;
    session->meta_.created = session->meta_.lastActive = now();
    session->meta_.capacity = config.historySize;
    const std::string cwd = expandFolder(hello.cwd);
    session->meta_.cwd = cwd;
    if (config.history) {
        session->dir_ = sessionsDir() + "/" + session->meta_.id;
        if (!makeDirs(session->dir_, 0700)) throw std::runtime_error("cannot create the session folder");
        session->ring_ = std::make_unique<HistoryRing>(session->dir_ + "/history", config.historySize, 0, 0);
    } else {
        session->ring_ = std::make_unique<HistoryRing>(config.historySize);
    }
    // A session handed over by another user starts with that session's history.
    if (!hello.seed.empty()) session->seedHistory(handoverFile(hello.seed));
    try {
        session->spawn(cwd, hello.mkdir, hello.cmd, hello.cols, hello.rows, hello.term);
    } catch (...) {
        session->removeFiles();
        throw;
    }
    session->save(true);
    return session;
}

std::unique_ptr<PtySession> PtySession::load(const std::string& dir) {
    const auto text = readSmallFile(dir + "/meta.json", kMaxMeta);
    if (!text) return nullptr;
    auto meta = metaFromJson(*text);
    if (!meta || dir.substr(dir.rfind('/') + 1) != meta->id) return nullptr;
    meta->capacity = std::clamp(meta->capacity, kMinHistorySize, kMaxHistorySize);
    meta->start = trustedStart(*meta);
    std::unique_ptr<PtySession> session(new PtySession());
    session->meta_ = *meta;
    session->dir_ = dir;
    try {
        session->ring_ = std::make_unique<HistoryRing>(dir + "/history", meta->capacity,
                                                       meta->start, meta->end);
    } catch (const std::exception&) {
        return nullptr;
    }
    session->savedEnd_ = meta->end;
    return session;
}

PtySession::~PtySession() {
    if (master_ >= 0) ::close(master_);
}

void PtySession::resume(std::uint16_t cols, std::uint16_t rows, const std::string& term) {
    if (running() || exited_) return;
    spawn(meta_.cwd, false, {}, cols, rows, term);
    touch();
    save(true);
}

void PtySession::spawn(const std::string& cwd, bool makeDir, const std::string& cmd,
                       std::uint16_t cols, std::uint16_t rows, const std::string& term) {
    if (makeDir) makeDirs(cwd, 0755);
    const std::string shell = userShell();
    const std::string base = shell.substr(shell.rfind('/') + 1);
    winsize size{};
    size.ws_col = cols;
    size.ws_row = rows;
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) throw std::runtime_error("cannot open a terminal");
    if (pid == 0) {
        // The daemon ignores SIGPIPE and may block signals; the shell starts clean.
        for (int signal : {SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGCHLD})
            std::signal(signal, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (::chdir(cwd.c_str()) != 0) {
            std::fprintf(stderr, "ostrel-ssh: cannot enter %s, starting in the home folder\r\n",
                         cwd.c_str());
            if (::chdir(homeDir().c_str()) != 0) (void)::chdir("/");
        }
        ::setenv("TERM", term.c_str(), 1);
        ::setenv("SHELL", shell.c_str(), 1);
        ::setenv("OSTREL_SSH_SESSION", meta_.id.c_str(), 1);
        ::unsetenv("SSH_TTY");
        if (cmd.empty()) {
            const std::string login = "-" + base;
            ::execl(shell.c_str(), login.c_str(), static_cast<char*>(nullptr));
        } else {
            ::execl(shell.c_str(), base.c_str(), "-c", cmd.c_str(), static_cast<char*>(nullptr));
        }
        std::fprintf(stderr, "ostrel-ssh: cannot start %s\r\n", shell.c_str());
        ::_exit(127);
    }
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    pid_ = pid;
    master_ = master;
    spawnedAt_ = std::chrono::steady_clock::now();
    hungUpAt_.reset();
    foreground_.clear();
    updateForeground();
}

bool PtySession::readOutput() {
    if (master_ < 0) return false;
    char buffer[64 * 1024];
    for (int i = 0; i < 16; ++i) {
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n > 0) {
            ring_->append(buffer, static_cast<std::size_t>(n));
            meta_.lastActive = now();
            if (ring_->end() - savedEnd_ >= meta_.capacity / 8) save(true);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
        // EIO: every program of the terminal has closed it.
        ::close(master_);
        master_ = -1;
        return false;
    }
    return true;
}

void PtySession::reap() {
    if (pid_ <= 0) return;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        // What the shell wrote last may still wait in the terminal.
        for (int i = 0; i < 64 && readOutput(); ++i) {
            pollfd fd{master_, POLLIN, 0};
            if (::poll(&fd, 1, 0) <= 0 || !(fd.revents & POLLIN)) break;
        }
        finish(status);
        return;
    }
    if (master_ >= 0) return;
    // The terminal is gone but the shell lives on without it: it is hung up, then killed.
    const auto now = std::chrono::steady_clock::now();
    if (!hungUpAt_) {
        hungUpAt_ = now;
        hangUp();
    } else if (now - *hungUpAt_ > std::chrono::seconds(3)) {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
    }
}

void PtySession::finish(int status) {
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    exited_ = true;
    pid_ = -1;
    if (master_ >= 0) {
        ::close(master_);
        master_ = -1;
    }
    input_.clear();
    // An ended session does not come back after a restart; its history stays readable
    // through the open file until the exit has been delivered.
    removeFiles();
}

void PtySession::write(const char* data, std::size_t size) {
    // The daemon stops reading a client while this is full, so nothing typed is dropped:
    // what waits here is bounded by the limit plus one frame.
    if (!running()) return;
    input_.append(data, size);
    flushInput();
}

void PtySession::flushInput() {
    while (!input_.empty() && master_ >= 0) {
        const ssize_t n = ::write(master_, input_.data(), input_.size());
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN) input_.clear();
            return;
        }
        input_.erase(0, static_cast<std::size_t>(n));
    }
}

void PtySession::resize(std::uint16_t cols, std::uint16_t rows) {
    if (master_ < 0) return;
    winsize size{};
    size.ws_col = cols;
    size.ws_row = rows;
    ::ioctl(master_, TIOCSWINSZ, &size);
}

bool PtySession::updateForeground() {
    if (master_ < 0) return false;
    const pid_t group = ::tcgetpgrp(master_);
    if (group <= 0) return false;
    const auto comm = readSmallFile("/proc/" + std::to_string(group) + "/comm", 64);
    if (!comm) return false;
    std::string name = plainLabel(*comm, 32);
    if (name.empty() || name == foreground_) return false;
    foreground_ = std::move(name);
    return true;
}

std::string PtySession::folder() const {
    if (pid_ <= 0) return meta_.cwd;
    char cwd[4096];
    const std::string link = "/proc/" + std::to_string(pid_) + "/cwd";
    const ssize_t n = ::readlink(link.c_str(), cwd, sizeof cwd - 1);
    return n > 0 ? std::string(cwd, static_cast<std::size_t>(n)) : meta_.cwd;
}

void PtySession::seedHistory(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    ::unlink(path.c_str());
    if (fd < 0) return;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()) {
        char buffer[64 * 1024];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
            ring_->append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
}

void PtySession::save(bool force) {
    if (dir_.empty() || exited_) return;
    const auto clock = std::chrono::steady_clock::now();
    if (!force && (ring_->end() == savedEnd_ || clock - savedAt_ < std::chrono::seconds(1)))
        return;
    // The shell's folder now (once it has settled): where a resumed shell will start.
    if (pid_ > 0 && clock - spawnedAt_ > std::chrono::milliseconds(500)) meta_.cwd = folder();
    meta_.start = ring_->start();
    meta_.end = ring_->end();
    writeFileAtomic(dir_ + "/meta.json", metaToJson(meta_));
    savedEnd_ = meta_.end;
    savedAt_ = clock;
}

void PtySession::hangUp() {
    if (pid_ > 0) {
        ::kill(-pid_, SIGHUP);
        ::kill(pid_, SIGHUP);
    }
}

void PtySession::removeFiles() {
    if (dir_.empty()) return;
    ::unlink((dir_ + "/meta.json").c_str());
    ::unlink((dir_ + "/meta.json.tmp").c_str());
    ::unlink((dir_ + "/history").c_str());
    ::rmdir(dir_.c_str());
    dir_.clear();
}

void PtySession::touch() {
    meta_.lastActive = now();
}

}  // namespace ostrel::agent
