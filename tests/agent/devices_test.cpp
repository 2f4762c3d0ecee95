// The agent's own lines in ~/.ssh/authorized_keys: devices added, listed and revoked without
// touching the user's lines, and arguments that try to smuggle options or lines refused.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <sstream>

#include "agent/agent_fixture.h"
#include "ostrel_core/bytes.h"

namespace ostrel::agent::test {
namespace {

// Keeps the permission bits and drops the file type. The struct starts zeroed, so a path that
// cannot be read gives 0, which matches none of the modes expected here.
unsigned modeOf(const std::string& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

// The JSON object on the last line of the output that starts with "{".
nlohmann::json lastJson(const std::string& output) {
    std::istringstream lines(output);
    std::string line, last;
    // Lines before the JSON are passed over, and a later object replaces an earlier one.
    while (std::getline(lines, line))
        if (!line.empty() && line[0] == '{') last = line;
    // Parsing without exceptions turns missing or broken JSON into a discarded value. It contains
    // no keys, so a check such as contains("error") fails in the ordinary way instead of throwing.
    return nlohmann::json::parse(last, nullptr, false);
}

// Builds one add command with its values as separate elements, so quotes and line ends in a
// hostile value need no escaping here. Callers append further options, such as an expiry, at the
// end.
std::vector<std::string> addArgs(const std::string& key, const std::string& name,
                                 const std::string& platform = "linux") {
    return {"devices", "add", "--json", "--key", key, "--name", name, "--platform", platform};
}

std::string keysPath(const AgentHome& home) {
    return home.path() + "/.ssh/authorized_keys";
}

// The user's own lines: comments, options, an empty line, a last line without a line end.
const std::string kForeign =
    "# my keys\n"
    "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIDSvnbpqdqyHx9t7H9fCoCpdE/ECtDpqJ4q5k2yQHnGT me@laptop\n"
    "\n"
    "from=\"10.0.0.0/8\",no-pty ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAAAgQC7 backup\n"
    "command=\"/usr/bin/true\" ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIE5rZXlrZXlrZXlrZXlrZXlrZXlrZXlrZXlrZXlrZXlr ci";

TEST(AgentDevices, AddListRevokeLeaveTheUsersLinesAlone) {
    AgentHome home;
    writeFile(keysPath(home), kForeign);
    const std::string phone = newKey(), tablet = newKey();

    // Not const, because the later runs write their results into the same two names through
    // std::tie.
    auto [status, out] = home.run(addArgs(phone, "Pixel 8", "Android"));
    ASSERT_EQ(status, 0) << out;
    const nlohmann::json added = lastJson(out);
    EXPECT_EQ(added["ok"], true);
    const std::string id = added["device_id"];
    EXPECT_EQ(id.size(), 12u);

    // The same key again: one line, the same id, the new name.
    std::tie(status, out) = home.run(addArgs(phone, "Pixel 8 Pro", "android"));
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(lastJson(out)["device_id"], id);
    // Dashes and curly quotes beyond ASCII are allowed in a name. The straight quote, which would
    // end the quoted field in the key line, is refused in a later test.
    std::tie(status, out) = home.run(addArgs(tablet, "Tab — “S9”", "android"));
    ASSERT_EQ(status, 0) << out;
    const std::string tabletId = lastJson(out)["device_id"];

    const std::string text = readFile(keysPath(home));
    // The user's last line had no line end, so the agent had to add one before its own first line.
    // That one byte is the single change allowed in this part.
    ASSERT_EQ(text.substr(0, kForeign.size() + 1), kForeign + "\n") << text;
    const std::string ours = text.substr(kForeign.size() + 1);
    // Position 0 means that the phone's line comes first and holds the new name: adding the key
    // again replaced the line. The match stops at added=, so the value after it is left open.
    EXPECT_EQ(ours.find(phone + " ostrel-ssh-agent:" + id + " name=\"Pixel 8 Pro\" platform=android added="), 0u)
        << ours;
    EXPECT_EQ(std::count(ours.begin(), ours.end(), '\n'), 2);
    EXPECT_EQ(modeOf(keysPath(home)), 0600u);

    std::tie(status, out) = home.run({"devices", "--json"});
    const nlohmann::json list = lastJson(out)["devices"];
    ASSERT_EQ(list.size(), 2u) << out;
    EXPECT_EQ(list[0]["id"], id);
    EXPECT_EQ(list[0]["name"], "Pixel 8 Pro");
    EXPECT_EQ(list[1]["name"], "Tab — “S9”");
    std::tie(status, out) = home.run({"devices"});
    EXPECT_NE(out.find("Pixel 8 Pro"), std::string::npos) << out;

    std::tie(status, out) = home.run({"revoke", id});
    EXPECT_EQ(status, 0) << out;
    // The id is well formed but no longer present, which gives 1; an id of the wrong form gives 2,
    // as the hostile arguments show.
    std::tie(status, out) = home.run({"revoke", id});
    EXPECT_EQ(status, 1) << "revoking twice is a clear error";
    std::tie(status, out) = home.run({"revoke", tabletId});
    EXPECT_EQ(status, 0) << out;
    // Nothing of ours left: the file is the user's again, its last line now ended.
    EXPECT_EQ(readFile(keysPath(home)), kForeign + "\n");
}

TEST(AgentDevices, NewFolderAndFileArePrivate) {
    AgentHome home;
    const auto [status, out] = home.run(addArgs(newKey(), "laptop"));
    ASSERT_EQ(status, 0) << out;
    // The agent makes both the folder and the file here. By default sshd refuses a key file if it
    // or its folder can be written by others.
    EXPECT_EQ(modeOf(home.path() + "/.ssh"), 0700u);
    EXPECT_EQ(modeOf(keysPath(home)), 0600u);
    // No temporary files left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.path() + "/.ssh"),
                            std::filesystem::directory_iterator()), 1);
}

TEST(AgentDevices, HostileArgumentsAreRefused) {
    AgentHome home;
    const std::string key = newKey();
    // An hour ahead is an acceptable expiry, so the cases that use it are refused for the stray
    // quote or the bad confirmation and not for the time.
    const std::string later = std::to_string(std::time(nullptr) + 3600);
    using Args = std::vector<std::string>;
    // Dropping 12 characters removes "ssh-ed25519 " and leaves the Base64 part, which can then be
    // put behind another type. The encoded key names its own type too, so such a pair contradicts
    // itself. The small lambdas append options to an otherwise valid browser key, so each case has
    // one thing wrong.
    const std::vector<std::pair<const char*, Args>> cases = {
        {"options before the key", addArgs("command=\"sh\" " + key, "x")},
        {"a second line in the key", addArgs(key + "\nssh-ed25519 AAAA", "x")},
        {"a second line in the comment", addArgs(key + " c\nssh-rsa AAAA", "x")},
        {"unknown key type", addArgs("ssh-dss " + key.substr(12), "x")},
        {"Base64 of another type", addArgs("ssh-rsa " + key.substr(12), "x")},
        {"not Base64", addArgs("ssh-ed25519 AAAA$$$$", "x")},
        {"quote in the name", addArgs(key, "a\" command=\"sh")},
        {"line end in the name", addArgs(key, "a\nssh-ed25519 AAAA")},
        {"backslash in the name", addArgs(key, "a\\")},
        {"bidi control in the name", addArgs(key, "a\u202eb")},
        {"too long a name", addArgs(key, std::string(65, 'n'))},
        {"empty name", addArgs(key, "")},
        {"quote in the platform", addArgs(key, "x", "web\",command=\"sh")},
        {"line end in the platform", addArgs(key, "x", "a\nb")},
        {"browser key without expiry", addArgs(key, "x", "web")},
        {"expiry in the past", [&] { auto a = addArgs(key, "x", "web"); a.insert(a.end(), {"--expires", "1000"}); return a; }()},
        {"expiry too far", [&] { auto a = addArgs(key, "x", "web"); a.insert(a.end(), {"--expires", "99999999999"}); return a; }()},
        {"expiry not a number", [&] { auto a = addArgs(key, "x", "web"); a.insert(a.end(), {"--expires", later + "\""}); return a; }()},
        {"bad confirmation", [&] { auto a = addArgs(key, "x", "web"); a.insert(a.end(), {"--expires", later, "--confirm", "a b.c"}); return a; }()},
    };
    // Status 1 stands for a refused value, and the JSON error shows that the agent gave a reason
    // in the form asked for with --json.
    for (const auto& [what, args] : cases) {
        const auto [status, out] = home.run(args);
        EXPECT_EQ(status, 1) << what << ": " << out;
        EXPECT_TRUE(lastJson(out).contains("error")) << what << ": " << out;
    }
    // All cases share one home, so a single accepted key would have created this file.
    EXPECT_FALSE(std::filesystem::exists(keysPath(home)));

    // An unknown flag is worded as older agents word it; a bad id is never looked up.
    auto [status, out] = home.run({"devices", "add", "--json", "--key", key, "--name", "x", "--shell", "sh"});
    EXPECT_EQ(status, 2);
    // Both ids fail by their form, hence 2 and not the 1 of an id that was not found.
    EXPECT_EQ(home.run({"revoke", "../etc"}).first, 2);
    EXPECT_EQ(home.run({"revoke", "ABCDEF"}).first, 2);
}

TEST(AgentDevices, KeyOfTheUsersOwnLineIsNotAddedAgain) {
    AgentHome home;
    const std::string key = newKey(), retired = newKey();
    // The first key is active in a line without the agent's marker; the second occurs just inside
    // a comment.
    const std::string own = key + " me@desk\n# " + retired + " old laptop\n";
    writeFile(keysPath(home), own);
    auto [status, out] = home.run(addArgs(key, "desk"));
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(lastJson(out)["ok"], true);
    // A browser key with an expiry would not be limited by sshd: refused.
    auto args = addArgs(key, "browser", "web");
    // Ten minutes ahead is a valid expiry, so the refusal is due to the key already being in the
    // user's line.
    args.insert(args.end(), {"--expires", std::to_string(std::time(nullptr) + 600)});
    std::tie(status, out) = home.run(args);
    EXPECT_EQ(status, 1) << out;
    // Covers both runs: the first reported success without writing, the second was refused, and
    // the file is the same byte for byte.
    EXPECT_EQ(readFile(keysPath(home)), own);
    // A commented-out line lets nobody in: that key is added.
    std::tie(status, out) = home.run(addArgs(retired, "laptop"));
    EXPECT_EQ(lastJson(out)["device_id"].get<std::string>().size(), 12u) << out;
    // A search backwards from position 0 can match just there, which makes it a test of the
    // beginning: the user's lines unchanged, then the new one.
    EXPECT_EQ(readFile(keysPath(home)).rfind(own + retired + " ostrel-ssh-agent:", 0), 0u);
}

TEST(AgentDevices, ExpiredAccessEndsAnAttach) {
    AgentHome home;
    // The limit lies one second in the past, so the attach is over before a session could be
    // opened.
    const auto [status, out] = home.run({"attach", "--until", std::to_string(std::time(nullptr) - 1)});
    EXPECT_EQ(status, 1);
    FrameParser parser;
    // The refusal is read as a protocol frame from the command's output. Exactly one frame means
    // that no welcome came before the error.
    const auto frames = parser.add(asBytes(out));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].type(), FrameType::error);
    EXPECT_EQ(frames[0].json()["message"], "access expired");
}

}  // namespace
}  // namespace ostrel::agent::test
