// Sessions shared between real Unix users of one machine: the test runs as root and runs
// each user's agent as that user.

#include <dirent.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "agent/agent_fixture.h"
#include "ostrel_core/bytes.h"

namespace ostrel::agent::test {
namespace {

using Json = nlohmann::json;

// Follows sessions between an owner, a guest and a stranger through frames, commands and the
// sockets in the owner's folder under /tmp. The first two tests have real agents on both sides:
// one shares to view, then to type, then unshares; the other hands a session over. The third forks
// a made-up door as the stranger and checks what the guest's list lets through. The fixture makes
// sure the users exist, and connectAs() takes on another identity in a child process, since the
// test itself must stay root.
const char* const kOwner = "ostrelshare1";
const char* const kGuest = "ostrelshare2";
const char* const kStranger = "ostrelshare3";

uid_t uidOf(const char* user) {
    const passwd* entry = ::getpwnam(user);
    return entry ? entry->pw_uid : static_cast<uid_t>(-1);
}

// The owner's share folder under /tmp, or empty.
std::string shareFolderOf(uid_t owner) {
    // The closing dash ends the number, so uid 100 does not match the folder of uid 1001.
    const std::string prefix = "ostrel-ssh-share-" + std::to_string(owner) + "-";
    for (const auto& item : std::filesystem::directory_iterator("/tmp"))
        if (item.path().filename().string().rfind(prefix, 0) == 0) return item.path().string();
    return {};
}

// What connect() to `path` gives as `user`: 0 or the errno.
int connectAs(const char* user, const std::string& path) {
    // The switch of user happens in a child because setuid() from root cannot be undone, and the
    // test needs root afterwards.
    const pid_t child = ::fork();
    if (child == 0) {
        const passwd* entry = ::getpwnam(user);
        // The group goes first: once the uid is given up, the process may no longer change its
        // group. 250 is above the errno numbers of Linux, so a failed switch is not taken for a
        // connect error.
        if (!entry || ::setgid(entry->pw_gid) != 0 || ::setuid(entry->pw_uid) != 0) ::_exit(250);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ::_exit(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : errno);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Json sessionsOf(const std::vector<Frame>& frames) {
    const Frame* list = firstOf(frames, FrameType::sessions);
    return list ? list->jsonList() : Json();
}

Json listAs(const AgentHome& home) {
    Attach ask(home);
    ask.hello({{"session", "list"}});
    return sessionsOf(ask.readUntil([](const auto& f) { return hasType(f, FrameType::sessions); }));
}

// The result points into list, so the list must live in a variable for as long as the entry is
// used; a temporary will do only for a check against nullptr.
const Json* entryWithId(const Json& list, const std::string& id) {
    for (const Json& entry : list)
        if (entry.value("id", "") == id) return &entry;
    return nullptr;
}

// Adds what it reads to seen, so one call after another can search the output gathered so far. Old
// and new output are joined before the search, which finds text split over two frames or two
// calls.
bool outputHas(Attach& attach, std::vector<Frame>& seen, const std::string& text) {
    auto more = attach.readUntil([&](const std::vector<Frame>& frames) {
        std::vector<Frame> all;
        return (outputOf(seen) + outputOf(frames)).find(text) != std::string::npos;
    });
    for (Frame& frame : more) seen.push_back(std::move(frame));
    return outputOf(seen).find(text) != std::string::npos;
}

// Skips without root, and creates the three users where they are missing; they are not removed
// afterwards. A failed useradd is a fatal failure in SetUp(), so the test body does not run.
class ShareTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "running agents as other users needs root";
        for (const char* user : {kOwner, kGuest, kStranger})
            if (!::getpwnam(user)) {
                const std::string command = std::string("useradd --no-create-home --shell /bin/sh ") + user;
                ASSERT_EQ(std::system(command.c_str()), 0) << command;
            }
    }

    // A running session of the owner's; its id.
    std::string startSession(Attach& attach, const std::string& name) {
        // cat writes back what it is given, so typed text shows up in the session's output, where
        // outputHas() can find it.
        attach.hello({{"session", "new"}, {"name", name}, {"cmd", "cat"}});
        auto frames = attach.readUntil([](const auto& f) { return hasType(f, FrameType::welcome); });
        const Frame* welcome = firstOf(frames, FrameType::welcome);
        return welcome ? welcome->json().value("session", "") : "";
    }
};

TEST_F(ShareTest, SharedUserJoinsWatchersCannotTypeAndOthersCannotReachTheDoor) {
    AgentHome owner(kOwner), guest(kGuest), stranger(kStranger);
    Attach ownerView(owner);
    const std::string id = startSession(ownerView, "work");
    ASSERT_FALSE(id.empty());
    // Other users see a session as owner/id, while the owner's own list uses the bare id.
    const std::string shared = std::string(kOwner) + "/" + id;

    // Nothing is shared yet: the guest sees nothing and cannot attach.
    EXPECT_EQ(entryWithId(listAs(guest), shared), nullptr);
    EXPECT_EQ(owner.run({"share", "work", kGuest, "--view"}).first, 0);

    const Json guestList = listAs(guest);
    const Json* entry = entryWithId(guestList, shared);
    ASSERT_NE(entry, nullptr) << guestList.dump();
    EXPECT_EQ(entry->value("owner", ""), kOwner);
    EXPECT_EQ(entry->value("mode", ""), "view");
    EXPECT_EQ(entry->value("name", ""), "work");
    const std::string listed = guest.run({"ls"}).second;
    EXPECT_NE(listed.find(shared), std::string::npos) << listed;
    EXPECT_NE(listed.find("view only"), std::string::npos) << listed;
    // The owner's own list names who it is shared with.
    const Json ownList = listAs(owner);
    ASSERT_NE(entryWithId(ownList, id), nullptr);
    EXPECT_EQ(entryWithId(ownList, id)->at("shares").dump(), R"([{"user":"ostrelshare2","view":true}])");

    Attach watcher(guest);
    watcher.hello({{"session", shared}});
    std::vector<Frame> watched = watcher.readUntil([](const auto& f) { return hasType(f, FrameType::welcome); });
    const Frame* welcome = firstOf(watched, FrameType::welcome);
    ASSERT_NE(welcome, nullptr);
    EXPECT_EQ(welcome->json().value("session", ""), shared);
    EXPECT_TRUE(welcome->json().value("view", false));

    // The watcher's keys go nowhere; the owner's reach both.
    watcher.input("typed-by-watcher\n");
    ownerView.input("typed-by-owner\n");
    std::vector<Frame> ownerSeen;
    EXPECT_TRUE(outputHas(ownerView, ownerSeen, "typed-by-owner"));
    EXPECT_TRUE(outputHas(watcher, watched, "typed-by-owner"));
    // Looked for only after the owner's line has arrived at both; the watcher's line was sent
    // before it.
    EXPECT_EQ(outputOf(ownerSeen).find("typed-by-watcher"), std::string::npos);
    EXPECT_EQ(outputOf(watched).find("typed-by-watcher"), std::string::npos);

    // A user it is not shared with: no entry, no attach, and the doors refuse the socket
    // itself (the guest's door, and the folder where the stranger's would be).
    EXPECT_EQ(entryWithId(listAs(stranger), shared), nullptr);
    Attach intruder(stranger);
    intruder.hello({{"session", shared}});
    const auto refused = intruder.readUntil([](const auto& f) { return hasType(f, FrameType::error); });
    EXPECT_TRUE(hasType(refused, FrameType::error));
    EXPECT_FALSE(hasType(refused, FrameType::welcome));
    const std::string folder = shareFolderOf(uidOf(kOwner));
    ASSERT_FALSE(folder.empty());
    // In a folder that may be searched, the stranger's missing socket on the next line would give
    // ENOENT. EACCES there shows that the lookup already ends at the folder.
    EXPECT_EQ(connectAs(kStranger, folder + "/u" + std::to_string(uidOf(kGuest)) + ".sock"), EACCES);
    EXPECT_EQ(connectAs(kStranger, folder + "/u" + std::to_string(uidOf(kStranger)) + ".sock"), EACCES);
    EXPECT_EQ(connectAs(kGuest, folder + "/u" + std::to_string(uidOf(kGuest)) + ".sock"), 0);

    // Shared to type: the guest's keys reach the session.
    EXPECT_EQ(owner.run({"share", "work", kGuest}).first, 0);
    Attach typist(guest);
    typist.hello({{"session", shared}});
    std::vector<Frame> typed = typist.readUntil([](const auto& f) { return hasType(f, FrameType::welcome); });
    ASSERT_TRUE(hasType(typed, FrameType::welcome));
    EXPECT_FALSE(firstOf(typed, FrameType::welcome)->json().value("view", false));
    typist.input("typed-by-guest\n");
    EXPECT_TRUE(outputHas(ownerView, ownerSeen, "typed-by-guest"));

    // Unsharing lets go of the guest at once and closes the door.
    EXPECT_EQ(owner.run({"unshare"}).first, 0);
    const auto ended = typist.readUntil([](const auto& f) { return hasType(f, FrameType::error); });
    ASSERT_TRUE(hasType(ended, FrameType::error));
    EXPECT_EQ(entryWithId(listAs(guest), shared), nullptr);
    // The last share is gone, so the folder itself must go too, not just the socket.
    EXPECT_TRUE(shareFolderOf(uidOf(kOwner)).empty());
}

TEST_F(ShareTest, HandedOverSessionBecomesTheTakersOwnWithItsHistory) {
    AgentHome owner(kOwner), guest(kGuest);
    Attach ownerView(owner);
    const std::string id = startSession(ownerView, "build");
    ASSERT_FALSE(id.empty());
    ownerView.input("line-before-handover\n");
    std::vector<Frame> ownerSeen;
    // Waited for before the handover, so the line is certain to be in the session's output when
    // the guest takes it.
    ASSERT_TRUE(outputHas(ownerView, ownerSeen, "line-before-handover"));
    const std::string offered = std::string(kOwner) + "/" + id;

    // Only what is offered can be taken.
    Attach early(guest);
    early.hello({{"session", offered}, {"take", true}});
    EXPECT_TRUE(hasType(early.readUntil([](const auto& f) { return hasType(f, FrameType::error); }), FrameType::error));

    EXPECT_EQ(owner.run({"handover", "build", kGuest}).first, 0);
    const Json* entry = nullptr;
    const Json guestList = listAs(guest);
    entry = entryWithId(guestList, offered);
    ASSERT_NE(entry, nullptr) << guestList.dump();
    EXPECT_TRUE(entry->value("handover", false));

    Attach taker(guest);
    // Offset 0 asks for the output from its start, so the line typed before the handover has to
    // come again.
    taker.hello({{"session", offered}, {"take", true}, {"offset", 0}});
    std::vector<Frame> taken = taker.readUntil([](const auto& f) { return hasType(f, FrameType::welcome); });
    const Frame* welcome = firstOf(taken, FrameType::welcome);
    ASSERT_NE(welcome, nullptr);
    const std::string newId = welcome->json().value("session", "");
    EXPECT_EQ(newId.find('/'), std::string::npos) << "the taker's own session";
    EXPECT_EQ(welcome->json().value("name", ""), "build");
    EXPECT_GT(welcome->json().value("head_offset", 0u), 0u);
    EXPECT_TRUE(outputHas(taker, taken, "line-before-handover"));

    // The owner's session ends; the taker's own list has it.
    const auto ownerEnd = ownerView.readUntil([](const auto& f) { return hasType(f, FrameType::exit); });
    // Reading stops at the exit, so the notice has to arrive no later than that.
    EXPECT_TRUE(hasType(ownerEnd, FrameType::notice));
    EXPECT_TRUE(hasType(ownerEnd, FrameType::exit));
    EXPECT_EQ(entryWithId(listAs(owner), id), nullptr);
    EXPECT_NE(entryWithId(listAs(guest), newId), nullptr);
    // Once taken, the offer is gone; the guest's list has the session under its new id instead.
    EXPECT_EQ(entryWithId(listAs(guest), offered), nullptr);
}

// Another user may open a door for anyone and answer anything: the guest's list takes only
// well-formed entries, names the owner by the door's uid, and takes at most 100 of them.
TEST_F(ShareTest, ListTakesOnlyCheckedEntriesFromAnotherUsersDoor) {
    AgentHome guest(kGuest);
    const uid_t stranger = uidOf(kStranger);
    const std::string folder = "/tmp/ostrel-ssh-share-" + std::to_string(stranger) + "-00000000deadbeef";
    // The child writes one byte here once its socket listens. Without that wait the guest could
    // ask for its list before the door is there.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t door = ::fork();
    if (door == 0) {
        const passwd* entry = ::getpwnam(kStranger);
        if (!entry || ::setgid(entry->pw_gid) != 0 || ::setuid(entry->pw_uid) != 0) ::_exit(1);
        ::mkdir(folder.c_str(), 0700);
        const std::string path = folder + "/u" + std::to_string(uidOf(kGuest)) + ".sock";
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        // bind() creates the socket file with the rights the umask leaves, so both modes are set
        // afterwards: 0711 lets others pass through the folder without listing it, and 0666 is
        // needed because connect() takes write permission on the socket.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0 ||
            ::chmod(folder.c_str(), 0711) != 0 || ::chmod(path.c_str(), 0666) != 0)
            ::_exit(2);
        // One entry with a path for an id, one with a well-formed id but a false owner and control
        // characters, then 150 plain ones. The first is dropped; of the other 151 the list keeps
        // 100.
        Json answer = Json::array();
        answer.push_back({{"id", "../../etc"}, {"name", "bad id"}, {"alive", true}});
        answer.push_back({{"id", "0123456789"}, {"name", "x\x1b[31m"}, {"owner", "root"}, {"fg", "vim\u202e"},
                          {"mode", "view"}});
        for (int i = 0; i < 150; ++i) answer.push_back({{"id", "aaaaaaaaaa"}, {"name", "many"}});
        const Bytes frame = encodeFrame(FrameType::sessions, asBytes(answer.dump()));
        (void)::write(ready[1], "x", 1);
        const int client = ::accept(fd, nullptr, nullptr);
        char hello[4096];
        (void)::read(client, hello, sizeof hello);
        (void)::write(client, frame.data(), frame.size());
        ::close(client);
        ::_exit(0);
    }
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    const Json list = listAs(guest);
    ::kill(door, SIGKILL);
    ::waitpid(door, nullptr, 0);
    // Removed before the checks, since a failed ASSERT would otherwise leave the folder in /tmp
    // for later runs.
    std::filesystem::remove_all(folder);

    const std::string owner = kStranger;
    ASSERT_TRUE(list.is_array()) << list.dump();
    std::size_t fromStranger = 0;
    for (const Json& entry : list) {
        const std::string id = entry.value("id", "");
        if (id.rfind(owner + "/", 0) != 0) continue;
        ++fromStranger;
        EXPECT_EQ(entry.value("owner", ""), owner);
        EXPECT_EQ(id.find(".."), std::string::npos);
    }
    EXPECT_EQ(fromStranger, 100u);
    const Json* forged = entryWithId(list, owner + "/0123456789");
    ASSERT_NE(forged, nullptr);
    // The default ? tells a missing name from one that was emptied.
    EXPECT_EQ(forged->value("name", "?"), "") << "a name with control characters is no session name";
    // Unlike name, fg is cleaned and not emptied: the bidi mark goes and vim stays.
    EXPECT_EQ(forged->value("fg", ""), "vim");
    EXPECT_EQ(forged->value("mode", ""), "view");
}

}  // namespace
}  // namespace ostrel::agent::test
