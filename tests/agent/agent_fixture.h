#pragma once

// The real agent binary run in a home of its own (a temporary folder), and attach
// connections to it spoken to directly through pipes, as sshd would run them.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ostrel_core/frames.h"

namespace ostrel::agent::test {

class AgentHome {
public:
    // With a user's name, the home is that user's and the agent runs as that user (the test
    // must run as root).
    explicit AgentHome(const std::string& user = {});
    ~AgentHome();  // stops the daemon and removes the folder
    AgentHome(const AgentHome&) = delete;
    AgentHome& operator=(const AgentHome&) = delete;

    const std::string& path() const { return path_; }
    std::string stateDir() const { return path_ + "/.local/state/ostrel-ssh"; }
    void writeConfig(const std::string& text) const;
    // The environment the agent runs with: this HOME and XDG folders inside it.
    std::map<std::string, std::string> environment() const;

    // Runs `ostrel-ssh args…` to its end: (exit status, standard output). `extra` is added
    // to its environment.
    std::pair<int, std::string> run(const std::vector<std::string>& args, const std::string& input = {},
                                    const std::map<std::string, std::string>& extra = {}) const;
    // The running daemon's pid, or 0.
    pid_t daemonPid() const;
    // Stops the daemon with `signal` and waits until it is gone.
    void stopDaemon(int signal) const;

    // The user the agent runs as; nullopt: the test's own.
    std::optional<std::pair<uid_t, gid_t>> runAs() const { return runAs_; }

private:
    std::string path_;
    std::optional<std::pair<uid_t, gid_t>> runAs_;
};

// One `ostrel-ssh attach` process.
class Attach {
public:
    explicit Attach(const AgentHome& home);
    ~Attach();
    Attach(const Attach&) = delete;
    Attach& operator=(const Attach&) = delete;

    void send(const Bytes& frame);
    void sendRaw(const std::string& bytes);
    // A hello with the app's usual keys, `fields` added or replacing them.
    void hello(const nlohmann::ordered_json& fields);
    void input(const std::string& text);
    // Reads frames until `done` is true for the frames so far, the output ends, or 20 s pass.
    std::vector<Frame> readUntil(const std::function<bool(const std::vector<Frame>&)>& done);
    // The frames until the agent closes the connection.
    std::vector<Frame> readAll();
    // Reads whatever arrives now (without waiting more than `wait`).
    std::vector<Frame> poll(std::chrono::milliseconds wait);
    // SIGKILL, as when the SSH connection under it is cut.
    void kill();
    bool ended() const { return ended_; }

private:
    pid_t pid_ = -1;
    int in_ = -1;   // its standard input
    int out_ = -1;  // its standard output
    bool ended_ = false;
    FrameParser parser_;
};

// A file's whole contents ("" when it cannot be read).
std::string readFile(const std::string& path);
// Writes `text` as the whole file, making its folders first.
void writeFile(const std::string& path, const std::string& text,
               std::filesystem::perms mode = std::filesystem::perms(0644));

// A made-up Ed25519 public key line ("ssh-ed25519 AAAA…"); only its form matters.
std::string newKey();

bool hasType(const std::vector<Frame>& frames, FrameType type);
const Frame* firstOf(const std::vector<Frame>& frames, FrameType type);
// The output bytes of the frames, in order (without regard to offsets).
std::string outputOf(const std::vector<Frame>& frames);

}  // namespace ostrel::agent::test
