// The edits of the AI tools' configuration files: our hook goes in next to the user's own
// settings (order and values kept), a second install changes nothing, uninstall gives the
// user's file back, and a file that cannot be read with certainty is left alone.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "agent/hook_edits.h"

namespace ostrel::agent {
namespace {

using Ordered = nlohmann::ordered_json;

// Runs one table of texts through the editors and compares what comes back, with no file on disk.
// edit() turns a Format into a call of one of three editors with fixed hook arguments, and
// expectSame() picks the comparison that suits the format. Steps work on returned text: install on
// the row's text, install again and uninstall on the installed text, uninstall again on the
// result. Rows that must be refused stop after the first install and one uninstall. A separate
// test checks which command lines count as ours.
const std::string kClaudeDone = "/opt/bin/ostrel-ssh notify --tool claude --event finished";
const std::string kClaudeAsk = "/opt/bin/ostrel-ssh notify --tool claude --event permission";

enum class Format { claude, gemini, cursor, codex, aider };

// The arguments fixed here must stay equal to the commands in the expected texts of cases(). With
// install false the same arguments go in and the editor takes the hook out.
HookEdit edit(Format format, std::string_view text, bool install) {
    switch (format) {
        case Format::claude:
            // Two hooks under two events, the second with a matcher. A file that has only a Stop
            // entry of ours, from another path, is therefore expected to read as partial, not
            // installed.
            return editJsonHooks(text, JsonLayout::grouped,
                                 {{"Stop", "", kClaudeDone}, {"Notification", "permission_prompt", kClaudeAsk}}, install);
        case Format::gemini:
            return editJsonHooks(text, JsonLayout::groupedNamed,
                                 {{"AfterAgent", "", "ostrel-ssh notify --tool gemini --event finished"}}, install);
        case Format::cursor:
            return editJsonHooks(text, JsonLayout::flat,
                                 {{"stop", "", "ostrel-ssh notify --tool cursor --event finished"}}, install);
        case Format::codex:
            return editCodexNotify(text, {"/opt/bin/ostrel-ssh", "notify", "--tool", "codex"}, install);
        case Format::aider:
            return editAiderNotify(text, "ostrel-ssh notify --tool aider --event finished", install);
    }
    return {};
}

bool isJson(Format format) {
    return format == Format::claude || format == Format::gemini || format == Format::cursor;
}

// JSON is compared as parsed, in its key order; TOML and YAML byte for byte.
void expectSame(Format format, const std::string& actual, const std::string& expected, const char* what) {
    if (isJson(format)) {
        // ordered_json keeps keys in the order they were read, so the dumps match only if the
        // order does too, while line breaks and indentation of the inputs drop out. Text that is
        // not JSON makes parse() throw, which fails the test.
        const Ordered a = Ordered::parse(actual), e = Ordered::parse(expected);
        EXPECT_EQ(a.dump(), e.dump()) << what;
    } else {
        EXPECT_EQ(actual, expected) << what;
    }
}

// In a row whose after is nullopt, restored is not looked at and stays empty. Where after is set,
// an empty restored is a real expectation: uninstall must then return an empty text, not nullopt.
struct Case {
    const char* what;
    Format format;
    std::string before;
    HookState state;                  // what the file holds before install
    std::optional<std::string> after;  // install's text; nullopt: left as it is
    std::string restored;             // uninstall's text after install (JSON: as parsed)
};

const std::string kCodexLine =
    R"(notify = ["/opt/bin/ostrel-ssh", "notify", "--tool", "codex"]  # added by ostrel-ssh hooks)";
const std::string kAiderCommand =
    R"(notifications-command: "ostrel-ssh notify --tool aider --event finished"  # added by ostrel-ssh hooks)";
// Kept apart from the command line because a file that already says notifications: true gets only
// the command, and uninstall must then leave the user's line in place.
const std::string kAiderOn = "notifications: true  # added by ostrel-ssh hooks";

// A user's Codex file that hides "notify" in the places a line scan would be fooled by.
const std::string kCodexUser = "model = \"o3\"\n"
                               "instructions = \"\"\"\n"
                               "notify = [\"not\", \"a key\"]\n"
                               "[not.a.table]\n"
                               "\"\"\"\n"
                               "tags = [\n"
                               "  [\"a\", \"b\"],  # a comment with notify = 1\n"
                               "]\n"
                               "\n"
                               "[profiles.fast]\n"
                               "notify = [\"other\"]\n";

// Used both as the text before and as the one restored. Keys stand on both sides of hooks, so an
// edit that moved hooks to the end would change the dump.
const std::string kClaudeUser = R"({"model":"opus","hooks":{"Stop":[{"hooks":[{"type":"command","command":"say done"}]}],
  "PreToolUse":[{"matcher":"Bash","hooks":[{"type":"command","command":"check.sh"}]}]},"env":{"A":"1"}})";

// For Claude Code our entry goes in as a group of its own behind the user's group, except when an
// older entry of ours is there: that one is rewritten in place, even inside a group shared with
// say done. Uninstall takes out our entry alone and drops the groups and events this leaves empty,
// so the Notification key goes while Stop keeps say done.
std::vector<Case> cases() {
    // Restored is not always equal to before. The Aider text without a final line break gets one
    // on install and keeps it, and a new Cursor file keeps its version key. The Codex line is
    // expected on top because in TOML a key after a table header belongs to that table: appended
    // behind [profiles.fast], it would no longer be a top-level setting.
    return {
        {"Claude Code, no file yet", Format::claude, "", HookState::absent,
         R"({"hooks":{"Stop":[{"hooks":[{"type":"command","command":")" + kClaudeDone + R"("}]}],
            "Notification":[{"matcher":"permission_prompt","hooks":[{"type":"command","command":")" + kClaudeAsk + R"("}]}]}})",
         "{}"},
        {"Claude Code, the user's own hooks", Format::claude, kClaudeUser, HookState::absent,
         R"({"model":"opus","hooks":{"Stop":[{"hooks":[{"type":"command","command":"say done"}]},
              {"hooks":[{"type":"command","command":")" + kClaudeDone + R"("}]}],
            "PreToolUse":[{"matcher":"Bash","hooks":[{"type":"command","command":"check.sh"}]}],
            "Notification":[{"matcher":"permission_prompt","hooks":[{"type":"command","command":")" + kClaudeAsk + R"("}]}]},
            "env":{"A":"1"}})",
         kClaudeUser},
        {"Claude Code, ours from an agent elsewhere", Format::claude,
         R"({"hooks":{"Stop":[{"hooks":[{"type":"command","command":"'/old place/ostrel-ssh' notify --tool claude --event finished"},
              {"type":"command","command":"say done"}]}]}})",
         HookState::partial,
         R"({"hooks":{"Stop":[{"hooks":[{"type":"command","command":")" + kClaudeDone + R"("},
              {"type":"command","command":"say done"}]}],
            "Notification":[{"matcher":"permission_prompt","hooks":[{"type":"command","command":")" + kClaudeAsk + R"("}]}]}})",
         R"({"hooks":{"Stop":[{"hooks":[{"type":"command","command":"say done"}]}]}})"},
        {"Claude Code, a file with comments", Format::claude, "{\n  // mine\n  \"model\": \"opus\"\n}\n",
         HookState::unreadable, std::nullopt, ""},
        {"Claude Code, hooks of another shape", Format::claude, R"({"hooks":["Stop"]})", HookState::unreadable,
         std::nullopt, ""},
        {"Claude Code, no object", Format::claude, "[1,2]", HookState::unreadable, std::nullopt, ""},
        {"Claude Code, nested too deep", Format::claude, std::string(100, '[') + std::string(100, ']'),
         HookState::unreadable, std::nullopt, ""},
        {"Gemini CLI, no file yet", Format::gemini, "", HookState::absent,
         R"({"hooks":{"AfterAgent":[{"hooks":[{"name":"ostrel-ssh","type":"command","command":"ostrel-ssh notify --tool gemini --event finished"}]}]}})",
         "{}"},
        {"Cursor, no file yet", Format::cursor, "", HookState::absent,
         R"({"version":1,"hooks":{"stop":[{"command":"ostrel-ssh notify --tool cursor --event finished"}]}})",
         R"({"version":1})"},
        {"Cursor, the user's own hooks", Format::cursor,
         R"({"version":1,"hooks":{"stop":[{"command":"./audit.sh"}],"afterFileEdit":[{"command":"fmt"}]}})",
         HookState::absent,
         R"({"version":1,"hooks":{"stop":[{"command":"./audit.sh"},{"command":"ostrel-ssh notify --tool cursor --event finished"}],"afterFileEdit":[{"command":"fmt"}]}})",
         R"({"version":1,"hooks":{"stop":[{"command":"./audit.sh"}],"afterFileEdit":[{"command":"fmt"}]}})"},
        {"Codex, no file yet", Format::codex, "", HookState::absent, kCodexLine + "\n", ""},
        {"Codex, the user's settings", Format::codex, kCodexUser, HookState::absent, kCodexLine + "\n" + kCodexUser,
         kCodexUser},
        {"Codex, another notify program", Format::codex, "notify = [\"notify-send\", \"Codex\"]\nmodel = \"o3\"\n",
         HookState::foreign, std::nullopt, ""},
        {"Codex, a string that does not end", Format::codex, "model = \"o3\ninstructions = '''\nnever closed\n",
         HookState::unreadable, std::nullopt, ""},
        {"Codex, a bracket that does not close", Format::codex, "tags = [\n\"a\",\n", HookState::unreadable,
         std::nullopt, ""},
        {"Aider, no file yet", Format::aider, "", HookState::absent, kAiderCommand + "\n" + kAiderOn + "\n", ""},
        {"Aider, the user's settings", Format::aider, "model: gpt-4\nread:\n  - CONVENTIONS.md\n# dark-mode: true",
         HookState::absent,
         "model: gpt-4\nread:\n  - CONVENTIONS.md\n# dark-mode: true\n" + kAiderCommand + "\n" + kAiderOn + "\n",
         "model: gpt-4\nread:\n  - CONVENTIONS.md\n# dark-mode: true\n"},
        {"Aider, notifications already on", Format::aider, "notifications: true\n", HookState::absent,
         "notifications: true\n" + kAiderCommand + "\n", "notifications: true\n"},
        {"Aider, notifications turned off", Format::aider, "notifications: false\n", HookState::foreign, std::nullopt,
         ""},
        {"Aider, another notification command", Format::aider, "notifications-command: notify-send aider\n",
         HookState::foreign, std::nullopt, ""},
        {"Aider, a flow mapping", Format::aider, "{model: gpt-4}\n", HookState::unreadable, std::nullopt, ""},
    };
}

TEST(HookEdits, InstallAddsOursOnceAndUninstallGivesTheUsersFileBack) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        const HookEdit install = edit(c.format, c.before, true);
        EXPECT_EQ(install.state, c.state);
        // Both optionals are dereferenced further down, so a mismatch has to stop here. It ends
        // the whole test, and rows after this one are not run.
        ASSERT_EQ(install.text.has_value(), c.after.has_value());
        if (!c.after) {
            EXPECT_FALSE(install.problem.empty());
            EXPECT_FALSE(edit(c.format, c.before, false).text.has_value()) << "uninstall changed it";
            continue;
        }
        expectSame(c.format, *install.text, *c.after, "installed");
        // Installed: a second install changes nothing, and the state says so.
        const HookEdit again = edit(c.format, *install.text, true);
        EXPECT_EQ(again.state, HookState::installed);
        // No text means there is nothing to write. A refusal returns no text as well, so it takes
        // the state checked above to tell the two apart.
        EXPECT_FALSE(again.text.has_value());

        const HookEdit removed = edit(c.format, *install.text, false);
        ASSERT_TRUE(removed.text.has_value());
        expectSame(c.format, *removed.text, c.restored, "uninstalled");
        // One pass must remove all of ours, so the same call on its result finds nothing left to
        // change.
        EXPECT_EQ(edit(c.format, *removed.text, false).text, std::nullopt) << "uninstall is not done at once";
    }
}

// The last path part of the program must be exactly ostrel-ssh and the next word exactly notify;
// the folder, and quotes around a path with a blank, do not matter. A longer name that merely ends
// in ostrel-ssh is not ours.
TEST(HookEdits, KnowsOurCommandsWhereverTheAgentLived) {
    EXPECT_TRUE(isOurCommand("ostrel-ssh notify --tool claude --event finished"));
    EXPECT_TRUE(isOurCommand("/home/a/.local/bin/ostrel-ssh notify --tool codex"));
    EXPECT_TRUE(isOurCommand("'/home/a b/ostrel-ssh' notify --tool aider --event finished"));
    EXPECT_FALSE(isOurCommand("my-ostrel-ssh notify --tool claude"));
    EXPECT_FALSE(isOurCommand("ostrel-ssh notifyx --tool claude"));
    EXPECT_FALSE(isOurCommand("say ostrel-ssh"));
}

}  // namespace
}  // namespace ostrel::agent
