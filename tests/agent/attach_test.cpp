// The agent's attach protocol against real pseudo-terminals: new sessions, resuming at the
// exact byte, the end of a session, the session list and ending sessions.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>

#include "agent/agent_fixture.h"

namespace ostrel::agent::test {
namespace {

using Json = nlohmann::ordered_json;

// Looks in the output taken as one string, not frame by frame, so a text that arrives split over
// two output frames is still found.
bool outputHas(const std::vector<Frame>& frames, const std::string& text) {
    return outputOf(frames).find(text) != std::string::npos;
}

// Starts a session and waits for its welcome: its id.
std::string startSession(Attach& attach, const Json& fields = Json::object()) {
    // The hello goes out first because the welcome answers it. An empty id means that no welcome
    // came, and callers check for that before they use the id.
    attach.hello(fields);
    const auto frames = attach.readUntil([](const auto& f) { return hasType(f, FrameType::welcome); });
    const Frame* welcome = firstOf(frames, FrameType::welcome);
    if (!welcome) return {};
    return welcome->json().at("session").get<std::string>();
}

// One request on its own connection: the hello's session field holds a command word instead of an
// id, and readAll collects the whole reply. The default asks for the list. A kill request is
// answered with the same kind of frame, so callers pass a different hello to end a session and get
// the remaining ones. The result is a null value, not an empty array, when no list came.
nlohmann::json listSessions(const AgentHome& home, const Json& hello = {{"v", 1}, {"session", "list"}}) {
    Attach attach(home);
    attach.send(encodeJson(FrameType::hello, hello));
    const auto frames = attach.readAll();
    const Frame* list = firstOf(frames, FrameType::sessions);
    return list ? list->jsonList() : nlohmann::json();
}

// The result points into the list passed in, so a caller that reads the entry must keep that list
// in a variable. Null means that no entry has this id; a null list has nothing to walk and gives
// the same.
const nlohmann::json* entryOf(const nlohmann::json& list, const std::string& id) {
    for (const auto& entry : list)
        if (entry.value("id", "") == id) return &entry;
    return nullptr;
}

TEST(AgentAttach, ShellExitEndsTheSessionWithItsStatus) {
    AgentHome home;
    Attach attach(home);
    attach.hello({{"cmd", "printf 'hi\\n'; exit 3"}, {"name", "job"}});
    const auto frames = attach.readAll();
    ASSERT_FALSE(frames.empty());
    const Json welcome = Json::parse(asString(frames.front().payload()));
    EXPECT_EQ(frames.front().type(), FrameType::welcome);
    EXPECT_EQ(welcome["head_offset"], 0);
    EXPECT_EQ(welcome["name"], "job");
    // The command prints a bare line feed; the terminal turns it into carriage return and line
    // feed, so a pipe in place of the terminal would fail here.
    EXPECT_EQ(outputOf(frames), "hi\r\n");
    const Frame* exit = firstOf(frames, FrameType::exit);
    ASSERT_NE(exit, nullptr);
    EXPECT_EQ(exit->json()["code"], 3);
    // An ended session is no longer listed, and leaves nothing on disk.
    EXPECT_EQ(entryOf(listSessions(home), welcome["session"]), nullptr);
    EXPECT_FALSE(std::filesystem::exists(home.stateDir() + "/sessions/" + welcome["session"].get<std::string>()));
}

// The app's cursor: output already shown is dropped or trimmed by its offset.
struct Cursor {
    std::uint64_t offset = 0;
    std::string shown;
    // Keeps shown equal to the first offset bytes of the stream. With offset 10, a frame of 8
    // bytes at 6 ends at 14: its first 4 bytes are skipped, 4 are added and offset becomes 14. A
    // frame of 6 bytes at 2 ends at 8 and is dropped. A frame that starts beyond offset fails the
    // assertion, which leaves this method but not the test that called it.
    void take(const Frame& frame) {
        const FrameData data = frame.data();
        const std::uint64_t end = data.offset + data.bytes.size();
        if (offset >= end) return;
        ASSERT_LE(data.offset, offset) << "a gap in the output";
        shown += asString(data.bytes.subspan(offset - data.offset));
        offset = end;
    }
};

TEST(AgentAttach, ResumesAtTheExactByteAfterManyKilledConnections) {
    AgentHome home;
    // About 20 MB: the numbers 1 to 2,400,000, one a line, as the terminal sends them.
    constexpr int kLines = 2400000;
    // The stream comes to 20,488,896 bytes, so the 21 MiB reserved hold it without growing the
    // string along the way.
    std::string expected;
    expected.reserve(21 << 20);
    for (int i = 1; i <= kLines; ++i) expected += std::to_string(i) + "\r\n";
    constexpr int kKills = 20;

    // These outlive the connections: each round makes a new Attach, and what it resumes from is
    // just this cursor and the session id.
    Cursor cursor;
    std::string session;
    std::optional<int> exitCode;
    int kills = 0;
    // Rounds 0 to 19 are meant to be cut and round 20 to run to the end, which makes 21
    // connections for 20 kills. An exit code stops the loop early.
    for (int round = 0; round <= kKills && !exitCode; ++round) {
        Attach attach(home);
        Json hello{{"offset", cursor.offset}};
        // The command is sent until a welcome has given an id; from then on the hello names that
        // session, so seq is started once and later rounds continue its output.
        if (session.empty()) hello["cmd"] = "seq 1 " + std::to_string(kLines);
        else hello["session"] = session;
        attach.hello(hello);
        // Each connection is cut after another twentieth of the stream.
        const std::size_t cutAt = expected.size() * static_cast<std::size_t>(round + 1) / (kKills + 1);
        bool welcomed = false;
        // Each round gets its own minute. The time is checked between polls, so a poll under way
        // may run past it by its own wait.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // The target counts all bytes shown so far, not those of this round: round 0 stops once
        // 975,661 bytes are there, round 1 at twice that share. Whole frames are taken, so a round
        // may end somewhat beyond its target. The last round ignores the target and reads until
        // the exit frame or the end of the connection.
        while (!attach.ended() && !exitCode && (round == kKills || cursor.shown.size() < cutAt)) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no progress in round " << round;
            for (const Frame& frame : attach.poll(std::chrono::milliseconds(2000))) {
                if (frame.type() == FrameType::welcome) {
                    const auto welcome = frame.json();
                    if (session.empty()) session = welcome["session"];
                    EXPECT_EQ(welcome["session"], session);
                    welcomed = true;
                } else if (frame.type() == FrameType::output) {
                    // Output before the welcome would belong to a session this client has not yet
                    // been told about, so the order of the two is part of what is tested.
                    ASSERT_TRUE(welcomed);
                    cursor.take(frame);
                } else if (frame.type() == FrameType::exit) {
                    exitCode = frame.json().value("code", -1);
                }
            }
        }
        // Without an exit code the connection is dropped while the command may still be writing,
        // so the next round has to pick up from the cursor.
        if (!exitCode) {
            attach.kill();
            ++kills;
        }
    }
    // Fails if the exit came before the last round, as the resuming would then have been tested
    // fewer than 20 times.
    EXPECT_GE(kills, kKills);
    ASSERT_EQ(exitCode, 0);
    // Equal sizes must be established first: std::mismatch is given no end for the second string
    // and would read past it if it were shorter.
    ASSERT_EQ(cursor.shown.size(), expected.size());
    const auto mismatch = std::mismatch(expected.begin(), expected.end(), cursor.shown.begin());
    // Compares iterators and reports a position, so a failure does not print two strings of 20 MB.
    EXPECT_TRUE(mismatch.first == expected.end())
        << "first difference at byte " << (mismatch.first - expected.begin());
}

TEST(AgentAttach, ReattachReplaysHistoryFromTheOffsetAsked) {
    AgentHome home;
    std::string id;
    std::uint64_t end = 0;
    {
        Attach attach(home);
        id = startSession(attach);
        ASSERT_FALSE(id.empty());
        // The terminal echoes the typed line, but that echo holds the sum and not its result.
        // Finding first-42 therefore proves that the shell ran the command.
        attach.input("echo first-$((40+2))\n");
        const auto frames = attach.readUntil([](const auto& f) { return outputHas(f, "first-42"); });
        ASSERT_TRUE(outputHas(frames, "first-42"));
        // The last output frame wins, so end is the offset just after the last byte this client
        // received.
        for (const Frame& frame : frames)
            if (frame.type() == FrameType::output) end = frame.data().offset + frame.data().bytes.size();
    }
    Attach again(home);
    again.hello({{"session", id}, {"offset", 0}});
    const auto frames = again.readUntil([](const auto& f) { return outputHas(f, "first-42"); });
    ASSERT_FALSE(frames.empty());
    const auto welcome = frames.front().json();
    EXPECT_EQ(welcome["session"], id);
    // Not an equality, since the shell may write more, such as its next prompt, after the first
    // client stopped reading.
    EXPECT_GE(welcome["head_offset"].get<std::uint64_t>(), end);
    EXPECT_EQ(firstOf(frames, FrameType::output)->data().offset, 0u);
    // Asked from the end, nothing old comes again.
    Attach late(home);
    late.hello({{"session", id}, {"offset", end}});
    late.input("echo later\n");
    const auto more = late.readUntil([](const auto& f) { return outputHas(f, "later"); });
    EXPECT_FALSE(outputHas(more, "first-42"));
    ASSERT_NE(firstOf(more, FrameType::output), nullptr);
    EXPECT_GE(firstOf(more, FrameType::output)->data().offset, end);
}

TEST(AgentAttach, ListsAndEndsSessions) {
    AgentHome home;
    Attach web(home), other(home);
    const std::string webId = startSession(web, {{"name", "web"}, {"cwd", "~/web"}, {"mkdir", true}});
    const std::string otherId = startSession(other);
    ASSERT_FALSE(webId.empty());
    ASSERT_FALSE(otherId.empty());
    // Nothing in the test creates this folder, so finding it shows that the tilde was resolved to
    // the test's home and that mkdir was followed.
    EXPECT_TRUE(std::filesystem::is_directory(home.path() + "/web"));

    const auto list = listSessions(home);
    ASSERT_EQ(list.size(), 2u);
    const auto* entry = entryOf(list, webId);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ((*entry)["name"], "web");
    EXPECT_EQ((*entry)["alive"], true);
    EXPECT_EQ((*entry)["interrupted"], false);
    EXPECT_GT((*entry)["last_active"].get<std::int64_t>(), 0);
    EXPECT_EQ((*entry)["devices"], nlohmann::json::array({"Linux · test"}));

    // The session to end is named in the kill field, while the session field holds the command.
    // The reply is already the list without it, so no second request is needed.
    const auto rest = listSessions(home, {{"v", 1}, {"session", "kill"}, {"kill", webId}});
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0]["id"], otherId);
    // The attached client learns that its session ended, and its history is gone.
    const auto frames = web.readAll();
    EXPECT_TRUE(hasType(frames, FrameType::exit));
    EXPECT_FALSE(std::filesystem::exists(home.stateDir() + "/sessions/" + webId));
    Attach gone(home);
    // An id that was valid a moment ago is refused like an unknown one. The error carries no
    // reason, unlike the one a client gets when history is turned off.
    gone.hello({{"session", webId}});
    const auto answer = gone.readAll();
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(answer.front().type(), FrameType::error);
    EXPECT_EQ(answer.front().json()["message"], "no such session");
    EXPECT_FALSE(answer.front().json().contains("reason"));
}

TEST(AgentAttach, ReportsTheForegroundProgram) {
    AgentHome home;
    Attach attach(home);
    ASSERT_FALSE(startSession(attach).empty());
    // The program has to stay in the foreground long enough to be noticed; one that ends at once
    // might not be reported.
    attach.input("sleep 5\n");
    const auto frames = attach.readUntil([](const auto& f) {
        return std::any_of(f.begin(), f.end(), [](const Frame& frame) {
            return frame.type() == FrameType::fg && frame.json().value("name", "") == "sleep";
        });
    });
    // The condition is tested again because readUntil may also return without it having been met.
    EXPECT_TRUE(std::any_of(frames.begin(), frames.end(), [](const Frame& frame) {
        return frame.type() == FrameType::fg && frame.json().value("name", "") == "sleep";
    }));
    attach.send(encodeFrame(FrameType::ping));
    EXPECT_TRUE(hasType(attach.readUntil([](const auto& f) { return hasType(f, FrameType::pong); }),
                        FrameType::pong));
}

TEST(AgentAttach, ResizeReachesTheTerminal) {
    AgentHome home;
    Attach attach(home);
    ASSERT_FALSE(startSession(attach, {{"cols", 100}, {"rows", 30}}).empty());
    // The size is given as columns and rows, but stty prints rows first, hence 43 132. It differs
    // from the 100 by 30 of the hello, so the starting size cannot pass for the new one.
    attach.send(encodeResize(132, 43));
    attach.input("stty size\n");
    const auto frames = attach.readUntil([](const auto& f) { return outputHas(f, "43 132"); });
    EXPECT_TRUE(outputHas(frames, "43 132"));
}

// What a watch-only key's attach asks for: it sees the output, but its typing, its size and
// a new session are not taken.
TEST(AgentAttach, WatcherSeesOutputButCannotTypeOrResize) {
    AgentHome home;
    Attach owner(home);
    const std::string id = startSession(owner);
    ASSERT_FALSE(id.empty());
    Attach watcher(home);
    // The view flag is the difference from an ordinary attach. The odd sizes here and in the
    // resize below would show up as 5 20 or 6 30 if either were applied.
    watcher.hello({{"session", id}, {"view", true}, {"cols", 20}, {"rows", 5}});
    watcher.input("touch " + home.path() + "/typed\r");
    watcher.send(encodeResize(30, 6));
    watcher.send(encodeFrame(FrameType::ping));
    // Frames of one client are handled in order: after the pong, the input was dealt with.
    auto frames = watcher.readUntil([](const auto& f) { return hasType(f, FrameType::pong); });
    ASSERT_TRUE(hasType(frames, FrameType::welcome));

    // The empty quotes keep the word done out of the echoed command line, so it appears when the
    // shell has run the line and the size has been printed before it.
    owner.input("stty size; echo do''ne\r");
    frames = owner.readUntil([](const auto& f) { return outputHas(f, "done"); });
    EXPECT_TRUE(outputHas(frames, "24 80")) << outputOf(frames);
    // A shell runs its input in order: had the watcher's touch reached it, the file would exist by
    // the time the owner's later command was done.
    EXPECT_FALSE(std::filesystem::exists(home.path() + "/typed"));
    frames = watcher.readUntil([](const auto& f) { return outputHas(f, "done"); });
    EXPECT_TRUE(outputHas(frames, "done"));

    Attach newcomer(home);
    newcomer.hello({{"view", true}});
    EXPECT_TRUE(hasType(newcomer.readAll(), FrameType::error));
}

// The user to share with is looked up on the server: a name it does not know opens nothing.
TEST(AgentAttach, SharingWithAUserTheServerDoesNotKnowIsRefused) {
    AgentHome home;
    Attach attach(home);
    const std::string id = startSession(attach);
    ASSERT_FALSE(id.empty());
    // The name is well formed, so the refusal comes from the lookup and not from the check of its
    // spelling, which the malformed requests below cover.
    for (const char* ctl : {"share", "handover"}) {
        Attach control(home);
        control.send(encodeJson(FrameType::hello, Json{{"v", 1}, {"session", id}, {"ctl", ctl}, {"user", "no-such-user-xq7"}}));
        const auto frames = control.readAll();
        ASSERT_FALSE(frames.empty()) << ctl;
        EXPECT_EQ(frames.front().type(), FrameType::error) << ctl;
    }
    Attach unshare(home);
    // Needs no user, and is answered with the session list even though nothing was shared before.
    unshare.send(encodeJson(FrameType::hello, Json{{"v", 1}, {"session", id}, {"ctl", "unshare"}}));
    const auto frames = unshare.readAll();
    ASSERT_FALSE(frames.empty());
    ASSERT_EQ(frames.front().type(), FrameType::sessions);
    EXPECT_EQ(frames.front().jsonList().at(0)["id"], id);
}

TEST(AgentAttach, AnotherUserCannotReachTheDaemon) {
    AgentHome home;
    Attach attach(home);
    ASSERT_FALSE(startSession(attach).empty());
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    const std::string socketDir = "/tmp/ostrel-ssh-" + std::to_string(::geteuid());
    std::string socket;
    // The session started above means that a daemon is already listening, so its socket can be
    // found by the file extension.
    for (const auto& item : std::filesystem::directory_iterator(socketDir))
        if (item.path().extension() == ".sock") socket = item.path();
    ASSERT_FALSE(socket.empty());
    const pid_t child = ::fork();
    // The child leaves through _exit on both paths, so it runs neither the destructors of the
    // objects it shares by copy with the parent nor the test framework's own ending.
    if (child == 0) {
        // The group has to change first, since a process that has given up root may no longer set
        // it. Status 2 keeps a failed switch apart from a connection that succeeded, which is 1.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address is zeroed and one byte is left out of the copy, so the path stays terminated
        // even if it is cut.
        std::strncpy(address.sun_path, socket.c_str(), sizeof(address.sun_path) - 1);
        ::_exit(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 1 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "another user connected to the daemon";
}

// Frames a hostile or broken client may send: each is refused with an error frame, and the
// daemon goes on serving.
TEST(AgentAttach, RefusesMalformedRequests) {
    struct Case {
        const char* what;
        std::string bytes;
        const char* message;
    };
    const auto hello = [](const Json& json) { return asString(encodeJson(FrameType::hello, json)); };
    // The length is given because the bytes include zeros, at which a plain literal would end.
    // Nothing follows these 5 bytes, so the refusal has to come without a payload.
    const std::string tooLarge = std::string("\x01\x00\x10\x00\x01", 5);
    // Requests are kept as raw bytes, so broken frames and well-formed ones with bad fields take
    // the same path. The last notice holds a direction control, a bell and a space, which together
    // count as no text.
    const std::vector<Case> cases = {
        {"a frame over the limit", tooLarge, "frame too large"},
        {"a hello that is no object", asString(encodeFrame(FrameType::hello, asBytes("[1,2]"))), "frame payload is not a JSON object"},
        {"a bad session name", hello({{"session", "new"}, {"name", "../../etc"}}), "invalid session name"},
        {"a session id that is no text", hello({{"session", 12}}), "invalid session id"},
        {"a command with a NUL", hello({{"session", "new"}, {"cmd", std::string("ls\0x", 4)}}), "invalid command"},
        {"a bad user name", hello({{"session", "abcdef0123"}, {"ctl", "share"}, {"user", "a b"}}), "not a valid user name"},
        {"an unknown session", hello({{"session", "0123456789"}}), "no such session"},
        {"a notice for no session", hello({{"session", "notice"}, {"id", "../x"}, {"text", "hi"}}), "invalid session id"},
        {"a notice without text", hello({{"session", "notice"}, {"id", "0123456789"}, {"text", "\u202e\u0007 "}}), "empty notice"},
    };
    AgentHome home;
    // Each case has its own connection, and the error must be the first frame back, so one refusal
    // cannot be taken for that of another case.
    for (const Case& c : cases) {
        Attach attach(home);
        attach.sendRaw(c.bytes);
        const auto frames = attach.readAll();
        ASSERT_FALSE(frames.empty()) << c.what;
        EXPECT_EQ(frames.front().type(), FrameType::error) << c.what;
        EXPECT_EQ(frames.front().json().value("message", ""), c.message) << c.what;
    }
    EXPECT_TRUE(listSessions(home).is_array());
}

}  // namespace
}  // namespace ostrel::agent::test
