// `ostrel-ssh hooks` on a home with AI tools in it, and `ostrel-ssh notify` from a real
// session to the device attached to it.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <filesystem>

#include "agent/agent_fixture.h"
#include "agent/client_frames.h"
#include "agent/notify.h"

namespace ostrel::agent::test {
namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// Checks the two commands from outside, by exit status, printed lines, files and received frames.
// The hooks test is one sequence on one home: list, install, install again, list, uninstall, each
// step relying on what the last one left. The notify test holds two sessions open, sends notices
// through the command and by a bare frame, and reads them with noticesUntil() on the attached
// client. The last test calls noticeText() on a table, with no session.
bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(AgentHooks, InstallsOnceWithABackupAndUninstallsExactlyOurs) {
    AgentHome home;
    const std::string claude = home.path() + "/.claude/settings.json";
    const std::string claudeText = R"({"model":"opus","hooks":{"Stop":[{"hooks":[{"type":"command","command":"say done"}]}]}})";
    // The user's settings live in a dotfiles folder, linked.
    writeFile(home.path() + "/dotfiles/claude.json", claudeText);
    fs::create_directories(home.path() + "/.claude");
    fs::create_symlink(home.path() + "/dotfiles/claude.json", claude);
    ::chmod((home.path() + "/dotfiles/claude.json").c_str(), 0640);
    const std::string codex = home.path() + "/.codex/config.toml";
    const std::string codexText = "model = \"o3\"\n\n[tui]\nnotifications = true\n";
    writeFile(codex, codexText);
    const std::string gemini = home.path() + "/.gemini/settings.json";
    const std::string geminiText = "{\n  // the user's comment\n  \"theme\": \"dark\"\n}\n";
    writeFile(gemini, geminiText);
    fs::create_directories(home.path() + "/.config/opencode");
    fs::create_directories(home.path() + "/.gemini/antigravity");
    // Tools are found by their traces in this home only, not on this machine's PATH.
    const std::map<std::string, std::string> env{{"PATH", home.path() + "/no-bin"}};

    auto [status, out] = home.run({"hooks"}, "", env);
    EXPECT_EQ(status, 1) << out;  // the Gemini file cannot be read
    EXPECT_TRUE(contains(out, "Claude Code  not installed (~/.claude/settings.json)")) << out;
    EXPECT_TRUE(contains(out, "Cursor       not found")) << out;
    EXPECT_TRUE(contains(out, "Antigravity  found; not supported yet")) << out;
    EXPECT_TRUE(contains(out, "Gemini CLI   left alone: ~/.gemini/settings.json: not plain JSON")) << out;

    std::tie(status, out) = home.run({"hooks", "install"}, "", env);
    // Still 1, though the other tools got their hooks: one file that had to be left alone sets the
    // status of the whole run.
    EXPECT_EQ(status, 1) << out;
    EXPECT_TRUE(contains(out, "Claude Code  hook added to ~/.claude/settings.json, backup in "
                              "~/.claude/settings.json.ostrel-backup")) << out;
    // Renaming a new file over this path would replace the link and leave the dotfiles copy as it
    // was; the edit has to reach the file behind the link.
    EXPECT_TRUE(fs::is_symlink(claude));
    const auto installed = nlohmann::json::parse(readFile(claude));
    EXPECT_EQ(installed["model"], "opus");
    EXPECT_EQ(installed["hooks"]["Stop"].size(), 2u);
    EXPECT_TRUE(contains(installed["hooks"]["Stop"][1].dump(), "notify --tool claude --event finished"));
    EXPECT_EQ(installed["hooks"]["Notification"][0]["matcher"], "permission_prompt");
    // status() follows the link, so this is the mode of the dotfiles file, set to 0640 above and
    // expected to outlast the rewrite.
    EXPECT_EQ(fs::status(claude).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(readFile(claude + ".ostrel-backup"), claudeText);
    EXPECT_TRUE(contains(readFile(codex), "\"notify\", \"--tool\", \"codex\"]"));
    EXPECT_EQ(readFile(gemini), geminiText);
    EXPECT_FALSE(fs::exists(gemini + ".ostrel-backup"));
    const std::string plugin = home.path() + "/.config/opencode/plugins/ostrel-ssh.js";
    EXPECT_TRUE(contains(readFile(plugin), "--tool opencode --event ${kind}"));

    // A second install changes nothing, the backup keeps the user's first file.
    const std::string claudeInstalled = readFile(claude), codexInstalled = readFile(codex);
    std::tie(status, out) = home.run({"hooks", "install"}, "", env);
    EXPECT_TRUE(contains(out, "Claude Code  already installed")) << out;
    EXPECT_EQ(readFile(claude), claudeInstalled);
    EXPECT_EQ(readFile(codex), codexInstalled);
    EXPECT_EQ(readFile(claude + ".ostrel-backup"), claudeText);
    std::tie(status, out) = home.run({"hooks"}, "", env);
    EXPECT_TRUE(contains(out, "Codex        installed (~/.codex/config.toml)")) << out;

    std::tie(status, out) = home.run({"hooks", "uninstall"}, "", env);
    EXPECT_TRUE(contains(out, "Claude Code  hook removed from ~/.claude/settings.json")) << out;
    // Compared as parsed, so spacing does not count; nlohmann::json sorts keys, so their order is
    // not checked here either. The Codex file below must match byte for byte.
    EXPECT_EQ(nlohmann::json::parse(readFile(claude)), nlohmann::json::parse(claudeText));
    EXPECT_EQ(readFile(codex), codexText);
    EXPECT_FALSE(fs::exists(plugin));
    EXPECT_EQ(readFile(gemini), geminiText);

    // A word that is no subcommand gives 2, apart from the 1 seen above for a file left alone.
    EXPECT_EQ(home.run({"hooks", "sideways"}, "", env).first, 2);
}

// Starts a session and waits for its welcome: its id.
std::string startSession(Attach& attach) {
    attach.hello(Json::object());
    const auto frames = attach.readUntil([](const auto& f) { return hasType(f, FrameType::welcome); });
    const Frame* welcome = firstOf(frames, FrameType::welcome);
    // welcome points into frames, so the id is copied out before frames goes away. No welcome
    // gives an empty id, which the callers assert against.
    return welcome ? welcome->json().at("session").get<std::string>() : std::string();
}

// Reads until the newest notice equals last and returns the notice texts of this read, so
// comparing the full list also catches an extra notice that came before. The list is rebuilt each
// time the condition runs; without the clear, frames passed in again would be listed twice.
std::vector<std::string> noticesUntil(Attach& attach, const std::string& last) {
    std::vector<std::string> texts;
    attach.readUntil([&](const std::vector<Frame>& frames) {
        texts.clear();
        for (const Frame& frame : frames)
            if (frame.type() == FrameType::notice) texts.push_back(frame.json().value("text", ""));
        return !texts.empty() && texts.back() == last;
    });
    return texts;
}

TEST(AgentNotify, AHookInASessionReachesTheDeviceAttachedToIt) {
    // A write to a pipe or socket whose reader has gone would otherwise kill the test process;
    // with this it fails with EPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    ::unsetenv("OSTREL_SSH_SESSION");
    AgentHome home;
    Attach attach(home), other(home);
    const std::string id = startSession(attach);
    ASSERT_FALSE(id.empty());
    ASSERT_FALSE(startSession(other).empty());

    // Outside any session: nothing is sent, and the hook still succeeds at once.
    auto [status, out] = home.run({"notify", "--tool", "cursor", "--event", "finished"}, "{}");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "");
    // As the tool runs it, inside the session (which carries OSTREL_SSH_SESSION).
    attach.input("printf '%s' '{\"hook_event_name\":\"Stop\",\"session_id\":\"x\"}' | " +
                 std::string(OSTREL_AGENT_BINARY) + " notify --tool claude --event finished\r");
    EXPECT_EQ(noticesUntil(attach, "Claude Code finished"), std::vector<std::string>{"Claude Code finished"});

    // Hostile input stays bounded and plain: binary noise larger than anything read, and a
    // tool message full of control and bidi characters.
    std::string noise(8 << 20, '\0');
    // The shifted term changes every 128 bytes, which keeps the noise from repeating one block of
    // 256 bytes: i = 1 gives 131, and i = 128 gives 128 ^ 1 = 129 in the low byte.
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 131) ^ (i >> 7));
    const auto started = std::chrono::steady_clock::now();
    std::tie(status, out) = home.run({"notify", "--tool", "gemini"}, noise, {{"OSTREL_SSH_SESSION", id}});
    EXPECT_EQ(status, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    const Json hostile{{"hook_event_name", "Notification"},
                       {"message", "needs \x1b]52;c;AAAA\x07 you\u202e\r\nnow" + std::string(3000, 'x')}};
    std::tie(status, out) = home.run({"notify", "--tool", "claude"}, hostile.dump(), {{"OSTREL_SSH_SESSION", id}});
    EXPECT_EQ(status, 0);
    // Control and bidi characters go without a blank in their place, so you and now join. The text
    // before the x's is 56 characters long, and 144 of the 3000 x's bring it to 200.
    const std::string expected = "Claude Code asks for permission: needs ]52;c;AAAA younow" + std::string(144, 'x');
    EXPECT_EQ(noticesUntil(attach, expected), (std::vector<std::string>{"Gemini CLI finished", expected}));

    // The daemon takes only plain text from whoever sends it.
    Attach sender(home);
    // Sent as a frame and not through the command, so the cleaning seen in the result is the
    // daemon's own work. ESC, the bidi mark and U+0085 go, [2Jboo! remains as 7 characters, and
    // the y's fill up to kMaxNoticeText.
    sender.send(encodeJson(FrameType::hello, Json{{"v", 1}, {"session", "notice"}, {"id", id},
                                                  {"text", "\x1b[2J\u2066boo\u0085!" + std::string(500, 'y')}}));
    EXPECT_TRUE(sender.readAll().empty());
    const std::string plain = "[2Jboo!" + std::string(kMaxNoticeText - 7, 'y');
    EXPECT_EQ(noticesUntil(attach, plain), std::vector<std::string>{plain});

    // Notices of one session reach no other.
    other.send(encodeFrame(FrameType::ping));
    // The pong gives the read a definite end: a notice already queued for this client would come
    // before it on the same stream.
    const auto frames = other.readUntil([](const auto& f) { return hasType(f, FrameType::pong); });
    EXPECT_FALSE(hasType(frames, FrameType::notice));
    // A session that is not there: the hook still succeeds.
    EXPECT_EQ(home.run({"notify", "done"}, "", {{"OSTREL_SSH_SESSION", "0123456789"}}).first, 0);
}

TEST(AgentNotify, TextFromTheToolsInput) {
    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::string text;
    };
    // The event comes from --event or from hook_event_name in the input, Codex passes its JSON as
    // a last argument, and input that cannot be read gives finished. Words without --tool are the
    // text itself, and nothing at all gives an empty text. The literal in the Build row is split
    // because \xae followed by d would be read as one longer hex escape.
    const std::vector<Case> cases = {
        {{"--tool", "gemini"}, R"({"hook_event_name":"AfterAgent"})", "Gemini CLI finished"},
        {{"--tool", "gemini"}, R"({"hook_event_name":"Notification","message":"Allow shell?"})",
         "Gemini CLI asks for permission: Allow shell?"},
        {{"--tool", "codex", R"({"type":"agent-turn-complete","last-assistant-message":"x"})"}, "", "Codex finished"},
        {{"--tool", "cursor", "--event", "finished"}, R"({"hook_event_name":"stop","status":"completed"})", "Cursor finished"},
        {{"--tool", "aider", "--event", "permission"}, "", "Aider asks for permission"},
        {{"--tool", "opencode", "--event", "finished"}, std::string(100, '[') + std::string(100, ']'), "opencode finished"},
        {{"--tool", "new\x1b[2Jtool"}, "\xff\xfe not json", "new[2Jtool finished"},
        {{"Build \xe2\x80\xae" "done\x07"}, "", "Build done"},
        {{}, "", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(noticeText(c.args, c.input), c.text) << c.text;
}

}  // namespace
}  // namespace ostrel::agent::test
