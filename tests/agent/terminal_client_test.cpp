// `ostrel-ssh connect` and the bare `ostrel-ssh` menu on a real terminal: a pseudo-terminal
// plays the user's SSH login, typing as a person types.

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <thread>

#include "agent/agent_fixture.h"
#include "agent/session_menu.h"
#include "agent/terminal_client.h"
#include "ostrel_core/bytes.h"

namespace ostrel::agent::test {
namespace {

using namespace std::chrono_literals;

// The agent run on a terminal of its own.
class OnTerminal {
public:
    OnTerminal(const AgentHome& home, const std::vector<std::string>& args) {
        winsize size{};
        size.ws_col = 100;
        size.ws_row = 30;
        const auto environment = home.environment();
        pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ == 0) {
            for (const auto& [key, value] : environment) ::setenv(key.c_str(), value.c_str(), 1);
            ::unsetenv("XDG_RUNTIME_DIR");
            ::setenv("TERM", "xterm-256color", 1);
            ::setenv("PS1", "$ ", 1);
            // execv wants a null-terminated array of char*, hence the casts and the final nullptr.
            // The pointers borrow from `args`, which stays alive in the child until execv replaces
            // the process.
            std::vector<char*> argv{const_cast<char*>(OSTREL_AGENT_BINARY)};
            for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            ::execv(OSTREL_AGENT_BINARY, argv.data());
            ::_exit(127);
        }
    }
    ~OnTerminal() {
        // A child that exitStatus() has already reaped must not be signalled, since its pid may
        // belong to another process by then. One still running is killed and waited for, so no
        // zombie is left.
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) ::close(master_);
    }

    void type(const std::string& keys) { ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); }

    // Reads until the output so far matches `pattern` (20 s at most); the match, or "".
    std::string waitFor(const std::string& pattern) {
        const std::regex re(pattern);
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        std::smatch found;
        // The search covers all output since the start, not just what is new, so a pattern must be
        // one that earlier output cannot already satisfy.
        while (!std::regex_search(output_, found, re)) {
            // readSome() returning false means that reading failed or the terminal closed, which
            // ends the wait before the deadline. A 200 ms poll with nothing to read returns true
            // and the loop goes on.
            if (std::chrono::steady_clock::now() > deadline || !readSome(200ms)) {
                ADD_FAILURE() << "no " << pattern << " in:\n" << output_;
                return {};
            }
        }
        return found.str(0);
    }

    // The exit status once the agent ended (20 s at most), -1 otherwise.
    int exitStatus() {
        // Reading in each round keeps the terminal's buffer from filling up, which could block the
        // agent on a write before it exits. The 200 sleeps of 100 ms give the 20 s.
        for (int i = 0; i < 200; ++i) {
            int status = 0;
            readSome(10ms);
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(100ms);
        }
        return -1;
    }
    const std::string& output() const { return output_; }

private:
    bool readSome(std::chrono::milliseconds wait) {
        pollfd fd{master_, POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(wait.count())) < 0) return false;
        // Input is looked at before a hang-up, so output written just before the agent ended is
        // still collected.
        if (fd.revents & POLLIN) {
            char buffer[4096];
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n > 0) output_.append(buffer, static_cast<std::size_t>(n));
            return n > 0;
        }
        return !(fd.revents & (POLLHUP | POLLERR));
    }

    int master_ = -1;
    pid_t pid_ = -1;
    bool exited_ = false;
    std::string output_;
};

TEST(AgentTerminal, ConnectDetachAndComeBackToTheSameShell) {
    AgentHome home;
    std::string shellPid;
    {
        OnTerminal first(home, {"connect", "work"});
        // The terminal echoes the typed line with `$((6*7))` in it, so only the shell's own output
        // can hold `marker-42`. The pid pattern below works alike: the echoed `pid=$$` has no
        // digits.
        first.type("echo marker-$((6*7))\r");
        first.waitFor("marker-42");
        first.type("echo pid=$$ first\r");
        // For a match such as `pid=1234 first`, substr(4) leaves `1234 first` and the cut at the
        // space leaves `1234`.
        shellPid = first.waitFor("pid=[0-9]+ first").substr(4);
        shellPid.resize(shellPid.find(' '));
        first.type(std::string(1, kDetachKey));
        first.waitFor("detached");
        EXPECT_EQ(first.exitStatus(), 0);
    }
    const auto [status, listing] = home.run({"ls"});
    EXPECT_EQ(status, 0);
    EXPECT_NE(listing.find("work"), std::string::npos) << listing;
    EXPECT_NE(listing.find("running"), std::string::npos) << listing;

    OnTerminal again(home, {"connect", "work"});
    again.type("echo pid=$$ again\r");
    // The pid must be the one noted on the first terminal, which a new shell started under the
    // same session name would not have.
    again.waitFor("pid=" + shellPid + " again");
    again.type("exit 3\r");
    again.waitFor("the session ended");
    EXPECT_EQ(again.exitStatus(), 3);
}

TEST(AgentTerminal, MenuPairsFirstThenJoinsAListedSession) {
    AgentHome home;
    // No device yet: straight to pairing, which as root asks for --root.
    if (::geteuid() == 0) {
        OnTerminal first(home, {});
        first.waitFor("don't pair as root");
        EXPECT_NE(first.exitStatus(), 0);
    }
    // With a device registered, the bare command shows the menu instead of going to pairing.
    ASSERT_EQ(home.run({"devices", "add", "--json", "--key", newKey(), "--name", "Pixel", "--platform", "android"}).first, 0);
    {
        OnTerminal start(home, {"connect", "build"});
        start.type("echo started-$((1+1))\r");
        start.waitFor("started-2");
        start.type(std::string(1, kDetachKey));
        EXPECT_EQ(start.exitStatus(), 0);
    }
    OnTerminal menu(home, {});
    // The pattern is a regular expression, so ` +` matches one or more spaces between the columns.
    menu.waitFor("1  build +running");
    menu.waitFor("Choose: ");
    // Only one session is listed, so 7 is out of range and the menu has to ask again instead of
    // ending.
    menu.type("7\r");
    menu.waitFor("Type a number from the list");
    menu.type("1\r");
    menu.type("echo in-$((40+2))\r");
    menu.waitFor("in-42");
    menu.type(std::string(1, kDetachKey));
    EXPECT_EQ(menu.exitStatus(), 0);
}

TEST(AgentTerminal, SessionsFoundByIdThenName) {
    const auto list = nlohmann::json::parse(R"([
        {"id": "aaaaaaaaaa", "name": "build", "alive": true},
        {"id": "bbbbbbbbbb", "name": "aaaaaaaaaa", "alive": true},
        {"id": "cccccccccc", "name": "build", "alive": false}])");
    // The second entry bears the first one's id as its name. A match by id wins, so the answer is
    // not `bbbbbbbbbb`.
    EXPECT_EQ(findSession(list, "aaaaaaaaaa"), "aaaaaaaaaa");
    // Two sessions are named build; the running one is found, and what comes back is its id.
    EXPECT_EQ(findSession(list, "build"), "aaaaaaaaaa");
    EXPECT_EQ(findSession(list, "web"), std::nullopt);
    EXPECT_EQ(findSession(list, ""), std::nullopt);
    EXPECT_EQ(findSession(nlohmann::json::object(), "build"), std::nullopt);
    // Text from the daemon is shown without control characters; ended sessions are not listed.
    const auto shown = menuText(nlohmann::json::parse(R"([
        {"id": "aaaaaaaaaa", "name": "x\u001b[2Jy", "alive": true},
        {"id": "cccccccccc", "name": "gone", "alive": false}])"));
    EXPECT_EQ(shown.find('\x1b'), std::string::npos);
    EXPECT_NE(shown.find("x[2Jy"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("gone"), std::string::npos);
}

}  // namespace
}  // namespace ostrel::agent::test
