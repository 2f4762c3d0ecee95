// History across daemon restarts, `history = off`, and the pieces under them: the ring file
// and the config reader.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "agent/agent_config.h"
#include "agent/agent_fixture.h"
#include "agent/history_ring.h"
#include "agent/session_meta.h"

namespace ostrel::agent::test {
namespace {

using Json = nlohmann::ordered_json;

bool outputHas(const std::vector<Frame>& frames, const std::string& text) {
    return outputOf(frames).find(text) != std::string::npos;
}

// A session with a line of output in it: its id.
std::string sessionWithMark(const AgentHome& home, const std::string& mark) {
    // The client lives as long as this function, while the session it started goes on without it.
    // The sum in the command keeps the echoed input from passing for the shell's output. An empty
    // id reports that the welcome or the output did not come.
    Attach attach(home);
    attach.hello(Json::object());
    attach.input("echo " + mark + "-$((6*7))\n");
    const auto frames = attach.readUntil([&](const auto& f) { return outputHas(f, mark + "-42"); });
    const Frame* welcome = firstOf(frames, FrameType::welcome);
    if (!welcome || !outputHas(frames, mark + "-42")) return {};
    return welcome->json()["session"];
}

// Gives an empty array both when there are no sessions and when no list came, so callers can ask
// for the size directly.
nlohmann::json listSessions(const AgentHome& home) {
    Attach attach(home);
    attach.send(encodeJson(FrameType::hello, Json{{"v", 1}, {"session", "list"}}));
    const Frame* list = nullptr;
    const auto frames = attach.readAll();
    list = firstOf(frames, FrameType::sessions);
    return list ? list->jsonList() : nlohmann::json::array();
}

// The parameter is the signal that ends the daemon, so one test body covers the orderly stop and
// the crash.
class DaemonRestart : public testing::TestWithParam<int> {};

// Stopped (as at a shutdown) or killed (as in a crash), the daemon's sessions come back as
// interrupted, with their history; attaching starts a new shell after it.
TEST_P(DaemonRestart, KeepsHistory) {
    AgentHome home;
    const std::string id = sessionWithMark(home, "mark");
    ASSERT_FALSE(id.empty());
    // What a crash may lose is the output of the last second: give the daemon its save.
    if (GetParam() == SIGKILL) std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    home.stopDaemon(GetParam());
    // With the old process gone, any answer below has to come from a new daemon that read the
    // session back from disk.
    ASSERT_EQ(home.daemonPid(), 0);

    const auto list = listSessions(home);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["id"], id);
    // Nobody has attached since the restart, so the session is known but has no shell yet. The
    // attach further down changes that.
    EXPECT_EQ(list[0]["alive"], false);
    EXPECT_EQ(list[0]["interrupted"], true);

    Attach attach(home);
    attach.hello({{"session", id}, {"offset", 0}});
    auto frames = attach.readUntil([](const auto& f) { return outputHas(f, "mark-42"); });
    ASSERT_FALSE(frames.empty());
    ASSERT_EQ(frames.front().type(), FrameType::welcome);
    EXPECT_EQ(frames.front().json()["session"], id);
    // Offsets go on from the saved history instead of starting again at 0, so a client's old
    // cursor keeps its meaning.
    EXPECT_GT(frames.front().json()["head_offset"].get<std::uint64_t>(), 0u);
    EXPECT_TRUE(outputHas(frames, "mark-42"));
    attach.input("echo again-$((1+1))\n");
    frames = attach.readUntil([](const auto& f) { return outputHas(f, "again-2"); });
    EXPECT_TRUE(outputHas(frames, "again-2"));
    // Still one entry, now alive: attaching revived the old session and did not add another beside
    // it.
    const auto after = listSessions(home);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0]["alive"], true);
}

INSTANTIATE_TEST_SUITE_P(StopOrCrash, DaemonRestart, testing::Values(SIGTERM, SIGKILL));

TEST(HistoryOff, KeepsNothingOnDiskAndSaysWhySessionsAreGone) {
    AgentHome home;
    home.writeConfig("# sessions end with the daemon\nhistory = off\n");
    Attach attach(home);
    // The lambda runs at once so that id can be const. The client is declared outside it and stays
    // attached, unlike the one in sessionWithMark.
    const std::string id = [&] {
        attach.hello(Json::object());
        attach.input("echo mark-$((6*7))\n");
        const auto frames = attach.readUntil([](const auto& f) { return outputHas(f, "mark-42"); });
        const Frame* welcome = firstOf(frames, FrameType::welcome);
        return welcome ? welcome->json()["session"].get<std::string>() : std::string();
    }();
    ASSERT_FALSE(id.empty());
    // Live, a reconnect still resumes: the history is kept in memory.
    {
        Attach again(home);
        again.hello({{"session", id}, {"offset", 0}});
        EXPECT_TRUE(outputHas(again.readUntil([](const auto& f) { return outputHas(f, "mark-42"); }), "mark-42"));
    }
    // With an error code given, is_empty returns false for a missing folder instead of throwing,
    // and the second half then accepts that the folder was never made.
    std::error_code ignored;
    EXPECT_TRUE(std::filesystem::is_empty(home.stateDir() + "/sessions", ignored) ||
                !std::filesystem::exists(home.stateDir() + "/sessions"));

    attach.kill();
    home.stopDaemon(SIGTERM);
    EXPECT_TRUE(listSessions(home).empty());
    Attach late(home);
    // The client asks as one that had already seen 100 bytes. The reason in the answer tells it
    // that history was off, while a session ended on request gives the same message without a
    // reason.
    late.hello({{"session", id}, {"offset", 100}});
    const auto frames = late.readAll();
    ASSERT_FALSE(frames.empty());
    ASSERT_EQ(frames.front().type(), FrameType::error);
    EXPECT_EQ(frames.front().json()["message"], "no such session");
    EXPECT_EQ(frames.front().json()["reason"], "history_off");
}

TEST(HistoryRing, KeepsTheNewestBytesAcrossTheWrapAndAReopen) {
    const std::string dir = std::filesystem::temp_directory_path() / ("ring-" + newSessionId());
    std::filesystem::create_directories(dir);
    std::string stream;
    // The numbered lines make any two stretches of the stream differ, so bytes read from the wrong
    // place cannot match by chance. The loop stops at 300,003 bytes.
    for (int i = 0; stream.size() < 300000; ++i) stream += "line " + std::to_string(i) + "\n";
    std::uint64_t start = 0, end = 0;
    {
        HistoryRing ring(dir + "/history", 65536, 0, 0);
        // The capacity is no multiple of 7000: the tenth piece covers bytes 63,000 to 70,000 and
        // so crosses 65,536, which makes one append wrap in the middle. The last piece is shorter,
        // 6003 bytes.
        for (std::size_t at = 0; at < stream.size(); at += 7000)
            ring.append(stream.data() + at, std::min<std::size_t>(7000, stream.size() - at));
        EXPECT_EQ(ring.end(), stream.size());
        // Offsets count from the beginning of the stream and not within the file: 300,003 less
        // 65,536 makes 234,467 the oldest byte kept.
        EXPECT_EQ(ring.start(), stream.size() - 65536);
        EXPECT_EQ(ring.read(ring.start(), 1 << 20), stream.substr(ring.start()));
        // Asking for 100 bytes with 10 left gives those 10.
        EXPECT_EQ(ring.read(stream.size() - 10, 100), stream.substr(stream.size() - 10));
        // Below the oldest byte kept, reading starts at the oldest.
        EXPECT_EQ(ring.read(0, 5), stream.substr(ring.start(), 5));
        // The two offsets are carried over by hand because the constructor takes them from its
        // caller. The block closes the first ring before the file is opened again.
        start = ring.start();
        end = ring.end();
    }
    HistoryRing reopened(dir + "/history", 65536, start, end);
    EXPECT_EQ(reopened.read(start, 1 << 20), stream.substr(start));
    HistoryRing memory(1000);
    // One append of two and a half times the capacity: bytes 1500 to 2499 remain, and a read from
    // 0 is moved up to 1500.
    memory.append(stream.data(), 2500);
    EXPECT_EQ(memory.read(0, 5000), stream.substr(1500, 1000));
    std::filesystem::remove_all(dir);
}

TEST(AgentConfigReader, ReadsWhatItKnowsAndIgnoresTheRest) {
    struct Case {
        const char* text;
        bool history;
        std::uint64_t size;
    };
    const std::uint64_t fallback = AgentConfig{}.historySize;
    // A later line overrides an earlier one, and a value that is not understood leaves the default
    // in place. Sizes are held between the two limits, and a number too large for 64 bits ends at
    // the upper one instead of wrapping round. 2M stands for 2,097,152.
    const Case cases[] = {
        {"", true, fallback},
        {"history = off\n", false, fallback},
        {"  HISTORY=Off  # keep nothing\r\n", false, fallback},
        {"history = no", false, fallback},
        {"history = off\nhistory = on\n", true, fallback},
        {"history = maybe\n", true, fallback},
        {"# history = off\n", true, fallback},
        {"history_size = 2M\n", true, 2u << 20},
        {"history_size = 1\n", true, kMinHistorySize},
        {"history_size = 99999999999999999999999G\n", true, kMaxHistorySize},
        {"history_size = lots\n", true, fallback},
        {"colour = blue\nno equals sign here\n=\n", true, fallback},
    };
    for (const Case& c : cases) {
        const AgentConfig config = parseConfig(c.text);
        EXPECT_EQ(config.history, c.history) << c.text;
        EXPECT_EQ(config.historySize, c.size) << c.text;
    }
}

TEST(AgentCommands, VersionListAndStatus) {
    AgentHome home;
    auto [status, out] = home.run({"--version"});
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out.rfind("ostrel-ssh 0.1.", 0), 0u) << out;
    std::tie(status, out) = home.run({"ls"});
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "No sessions.\n");
    const std::string id = sessionWithMark(home, "x");
    ASSERT_FALSE(id.empty());
    std::tie(status, out) = home.run({"ls"});
    // The client that made the session has already gone, so running describes the shell and not
    // whether somebody is attached.
    EXPECT_NE(out.find(id), std::string::npos) << out;
    EXPECT_NE(out.find("running"), std::string::npos) << out;
    std::tie(status, out) = home.run({"status"});
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find("sessions: 1 running, 0 interrupted"), std::string::npos) << out;
    EXPECT_NE(out.find("devices: 0"), std::string::npos) << out;
    EXPECT_EQ(home.run({"share"}).first, 2);  // unknown: the app reads 2 as "too old"
}

TEST(AgentCommands, AppLogAppendsAndRotates) {
    AgentHome home;
    EXPECT_EQ(home.run({"applog"}, "12:00:00.000 app start\n").first, 0);
    EXPECT_EQ(home.run({"applog"}, "12:00:01.000 connected\n").first, 0);
    const std::string log = home.stateDir() + "/app.log";
    std::ifstream first(log);
    const std::string text((std::istreambuf_iterator<char>(first)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "12:00:00.000 app start\n12:00:01.000 connected\n");
    // The log can be read and written by its owner alone; the mask compares the whole set of
    // permission bits.
    EXPECT_EQ(std::filesystem::status(log).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // A log at its limit moves aside; one upload adds at most the limit.
    EXPECT_EQ(home.run({"applog"}, std::string(3 << 20, 'x')).first, 0);
    // The log held 46 bytes when the 3 MiB came, so it was not moved then, and the first 1 MiB was
    // added. That took it over the limit, so this upload moves it aside and starts a new file with
    // its own 6 bytes.
    EXPECT_EQ(home.run({"applog"}, "after\n").first, 0);
    EXPECT_EQ(std::filesystem::file_size(log), 6u);
    EXPECT_EQ(std::filesystem::file_size(log + ".1"), (1u << 20) + text.size());
}

}  // namespace
}  // namespace ostrel::agent::test
