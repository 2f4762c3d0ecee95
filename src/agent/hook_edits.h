#pragma once

// The edits `ostrel-ssh hooks` makes to the AI tools' own configuration files: our hook put
// in or taken out, everything else of the user's left as it was. Each edit works on the
// file's text and gives the new text; a file it cannot read with certainty is left alone.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::agent {

enum class HookState {
    absent,     // none of our entries
    partial,    // some of them, or an older form of them (install completes them)
    installed,  // all of them, as install would write them
    foreign,    // the setting we need holds a value of the user's: left alone
    unreadable, // not a file we can edit safely: left alone
};

struct HookEdit {
    HookState state = HookState::absent;  // before the edit
    std::optional<std::string> text;      // the new text, when it changes
    std::string problem;                  // why the file is left alone (foreign, unreadable)
};

// One hook of a JSON settings file: in the array at hooks[event].
struct JsonHook {
    std::string event;    // "Stop"
    std::string matcher;  // empty: none
    std::string command;  // a shell command line
};

enum class JsonLayout {
    grouped,       // [{"matcher": …, "hooks": [{"type": "command", "command": …}]}] (Claude Code)
    groupedNamed,  // the same with "name" in each hook (Gemini CLI)
    flat,          // [{"command": …}] (Cursor, whose file also carries "version": 1)
};

// Whether a command line is one of ours (`… ostrel-ssh notify --tool …`), whatever path the
// agent had when it was written.
bool isOurCommand(std::string_view command);

// `text` empty: the file does not exist yet.
HookEdit editJsonHooks(std::string_view text, JsonLayout layout, const std::vector<JsonHook>& hooks,
                       bool install);
// Codex's config.toml: the top-level key `notify` set to `argv` (a line of ours, marked with
// a comment), or that line taken out.
HookEdit editCodexNotify(std::string_view text, const std::vector<std::string>& argv, bool install);
// Aider's .aider.conf.yml: `notifications: true` and `notifications-command: <command>`, as
// lines of ours marked with a comment.
HookEdit editAiderNotify(std::string_view text, const std::string& command, bool install);

// The comment that marks the lines we add to TOML and YAML files.
inline constexpr std::string_view kHookMarker = "# added by ostrel-ssh hooks";

}  // namespace ostrel::agent
