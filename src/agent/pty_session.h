#pragma once

// One session: a shell on a pseudo-terminal owned by the daemon, its output history, and what
// is kept about it on disk. A session whose daemon went away (a restart of the daemon or of
// the machine) comes back as interrupted: its history is there and a new shell starts in
// its last folder when someone attaches.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "agent/agent_config.h"
#include "agent/client_frames.h"
#include "agent/history_ring.h"
#include "agent/session_meta.h"

namespace ostrel::agent {

class PtySession {
public:
    // A new session for the hello's name, folder and command. Throws std::runtime_error.
    static std::unique_ptr<PtySession> create(const Hello& hello, const AgentConfig& config);
    // The interrupted session kept in `dir`; nullptr when the folder holds none.
    static std::unique_ptr<PtySession> load(const std::string& dir);
    ~PtySession();

    const std::string& id() const { return meta_.id; }
    const std::string& name() const { return meta_.name; }
    std::int64_t lastActive() const { return meta_.lastActive; }
    HistoryRing& history() { return *ring_; }
    const HistoryRing& history() const { return *ring_; }

    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    bool interrupted() const { return !running() && !exited_; }
    bool exited() const { return exited_; }
    int exitCode() const { return exitCode_; }
    int masterFd() const { return master_; }
    const std::string& foreground() const { return foreground_; }
    // The shell's folder now (else the last one known).
    std::string folder() const;

    // Starts a shell in an interrupted session. Throws std::runtime_error.
    void resume(std::uint16_t cols, std::uint16_t rows, const std::string& term);
    // Moves what the terminal has into the history; false once the program is gone.
    bool readOutput();
    // Checks whether the shell has exited (then the session ends with its status).
    void reap();
    // Queues typed bytes for the terminal and writes what it takes now.
    void write(const char* data, std::size_t size);
    void flushInput();
    bool inputPending() const { return !input_.empty(); }
    bool inputFull() const { return input_.size() >= kMaxPendingInput; }
    void resize(std::uint16_t cols, std::uint16_t rows);
    // Re-reads the program in the foreground; true when it changed.
    bool updateForeground();
    // Saves what a restarted daemon needs (when enough changed, or with `force`).
    void save(bool force);
    // Ends the programs of the session (hang-up, then a kill by the daemon later).
    void hangUp();
    // Deletes the session's files.
    void removeFiles();
    void touch();

    static constexpr std::size_t kMaxPendingInput = 256 * 1024;

private:
    PtySession() = default;
    void spawn(const std::string& cwd, bool makeDir, const std::string& cmd, std::uint16_t cols,
               std::uint16_t rows, const std::string& term);
    void finish(int status);
    // Puts the bytes of a handed-over history file first into the history (and deletes it).
    void seedHistory(const std::string& path);

    SessionMeta meta_;
    std::string dir_;  // empty: history in memory only
    std::unique_ptr<HistoryRing> ring_;
    pid_t pid_ = -1;
    int master_ = -1;
    bool exited_ = false;
    int exitCode_ = 0;
    std::string foreground_;
    std::string input_;
    std::uint64_t savedEnd_ = 0;
    std::chrono::steady_clock::time_point savedAt_{};
    std::chrono::steady_clock::time_point spawnedAt_{};
    std::optional<std::chrono::steady_clock::time_point> hungUpAt_;
};

}  // namespace ostrel::agent
