/*
 * Finds the AI tools this user has and adds, removes or reports the ostrel-ssh hook in each one's
 * settings. runHooks turns the arguments into an action and hands the entries of the aiTools table
 * to handle one at a time. An entry carries an edit function that takes the file's text and
 * returns a HookEdit: a state, a problem and perhaps a new text. The edits work on text alone;
 * reading, backing up, writing and removing are done in handle, in that order, so a refusal comes
 * before the settings file is changed.
 */
#include "agent/ai_hooks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

#include "agent/agent_paths.h"
#include "agent/hook_edits.h"
#include "agent/session_meta.h"

namespace ostrel::agent {

namespace {

// Settings files are small; a larger one is not what we think it is.
constexpr std::size_t kMaxSettingsFile = 4 * 1024 * 1024;
// A file with this suffix tells handle that the first backup was already made. With a different
// suffix a second backup would be taken, this time of a text that may already hold our hook.
constexpr std::string_view kBackupSuffix = ".ostrel-backup";
// The first line of our opencode plugin: a file that starts with it is ours.
constexpr std::string_view kPluginHeader = "// Added by \"ostrel-ssh hooks install\"";

// Uses lstat, so a symbolic link counts as present even when its target is gone. handle then
// refuses such a file instead of creating a new one in the link's place.
bool exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// Unlike exists, this follows links: a link to a folder is a folder here.
bool isDir(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A value counts only when it is an absolute path. An unset, empty or relative one gives the
// fallback, so the paths built from it do not depend on the folder the command runs in.
std::string env(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value && value[0] == '/' ? value : fallback;
}

// The executable `name` on PATH, or empty.
std::string onPath(const std::string& name) {
    // Walks PATH from left to right and returns the first match, as a shell would, but skips empty
    // and relative entries, which would mean the current folder. With "/opt/a::bin:/usr/bin" only
    // /opt/a and /usr/bin are searched.
    const char* path = std::getenv("PATH");
    if (!path) return {};
    std::string_view rest = path;
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::string dir(rest.substr(0, colon));
        // At the last entry there is no colon, so rest becomes empty and the loop ends after this
        // round.
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (dir.empty() || dir[0] != '/') continue;
        const std::string candidate = dir + "/" + name;
        // access with X_OK also succeeds for a folder that can be entered, hence the extra isDir
        // test.
        if (::access(candidate.c_str(), X_OK) == 0 && !isDir(candidate)) return candidate;
    }
    return {};
}

// The path with its links resolved, or empty when any part of it does not exist or cannot be
// reached.
std::string realPath(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// How the hooks call this agent: by name when that name on PATH is this very program (it
// then survives updates that move the file), else by its full path.
std::string agentProgram() {
    // Both sides are resolved before they are compared, so a link in a PATH folder that leads to
    // this program still allows the short name. If the program's own path cannot be resolved, the
    // bare name is all that is left to use.
    const std::string self = realPath("/proc/self/exe");
    const std::string found = onPath("ostrel-ssh");
    if (!found.empty() && realPath(found) == self) return "ostrel-ssh";
    return self.empty() ? "ostrel-ssh" : self;
}

// Makes one shell word of the text. Plain paths stay readable; anything else goes between single
// quotes, where a quote inside closes the string, adds an escaped quote and opens it again: it's
// becomes 'it'\''s'. Empty text becomes '' so that it still counts as an argument.
std::string shellQuote(const std::string& text) {
    const bool plain = !text.empty() && text.find_first_not_of(
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._+-") == std::string::npos;
    if (plain) return text;
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A JSON string literal is also a valid JavaScript one. The third argument of dump escapes
// everything outside ASCII, and the error handler replaces invalid UTF-8, which would otherwise
// make dump throw.
std::string jsString(const std::string& text) {
    return nlohmann::json(text).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

// Where the file is shown: with "~" for the home folder.
std::string shown(const std::string& path) {
    // The slash after the home folder keeps its neighbours out: with home /home/ann,
    // /home/ann/.codex becomes ~/.codex but /home/annex/x stays whole. A home of "/" is never
    // shortened.
    const std::string home = homeDir();
    if (home.size() > 1 && path.rfind(home + "/", 0) == 0) return "~" + path.substr(home.size());
    return path;
}

// Expects a path with a slash in it, which holds for the absolute paths handle passes.
std::string parentOf(const std::string& path) {
    return path.substr(0, path.rfind('/'));
}

// One row of the table in aiTools, filled by position there: a new field in the middle shifts the
// initializers after it. When file is empty, edit is empty too and must not be called, so handle
// answers with why before it gets that far.
struct AiTool {
    std::string key;
    std::string label;
    std::vector<std::string> traces;  // files or folders whose presence means it is used here
    std::string program;              // its command, looked for on PATH
    std::string file;                 // the file our hook goes in (empty: not supported yet)
    unsigned newMode = 0600;          // the mode of a file we create
    bool ownFile = false;             // the file is wholly ours (uninstall removes it)
    std::string why;                  // not supported: the reason
    // The edit of the file's text (empty when it does not exist yet).
    std::function<HookEdit(std::string_view text, bool install)> edit;
};

// The program is quoted for the shell, but tool and event are inserted as they are and must stay
// plain words.
std::string hookCommand(const std::string& program, const char* tool, const char* event) {
    return shellQuote(program) + " notify --tool " + tool + " --event " + event;
}

// The whole plugin file as text. It has to begin with kPluginHeader, by which editPlugin knows the
// file again, and any change of wording here makes plugins already installed count as partial
// until the next install rewrites them. The program goes in as a JavaScript string inside ${...},
// so the shell template receives it as a value and not as part of the command text.
std::string opencodePlugin(const std::string& program) {
    return std::string(kPluginHeader) + ": Ostrel SSH shows a notification when opencode\n"
           "// finishes or asks for permission. \"ostrel-ssh hooks uninstall\" removes this file.\n"
           "export const OstrelSsh = async ({ $ }) => ({\n"
           "  event: async ({ event }) => {\n"
           "    const kind = event.type === \"session.idle\" ? \"finished\"\n"
           "      : event.type === \"permission.updated\" || event.type === \"permission.asked\" ? \"permission\"\n"
           "      : null\n"
           "    if (!kind || !process.env.OSTREL_SSH_SESSION) return\n"
           "    try {\n"
           "      await $`" "${" + jsString(program) + "} notify --tool opencode --event ${kind}`.quiet().nothrow()\n"
           "    } catch {}\n"
           "  },\n"
           "})\n";
}

// opencode loads every script in its plugin folder: the file is wholly ours or not at all.
HookEdit editPlugin(std::string_view text, const std::string& wanted, bool install) {
    // In the result, a text that is not set means "leave the file alone", while a set but empty
    // text means "remove it". handle relies on that difference.
    HookEdit edit;
    if (!text.empty() && text.rfind(kPluginHeader, 0) != 0) {
        edit.state = HookState::foreign;
        edit.problem = "a file of that name is not ours";
        return edit;
    }
    // An empty file counts as absent, so install fills it and uninstall has nothing to do. Ours
    // with other contents, such as an older program path, is partial: install replaces it whole
    // and uninstall removes it.
    edit.state = text.empty() ? HookState::absent : text == wanted ? HookState::installed : HookState::partial;
    if (install && edit.state != HookState::installed) edit.text = wanted;
    if (!install && edit.state != HookState::absent) edit.text = "";  // removed
    return edit;
}

// Builds the table anew on each call. The edit functions outlive this function, so they capture
// the program or the plugin text by value; a reference to these locals would dangle once the table
// is returned.
std::vector<AiTool> aiTools() {
    const std::string home = homeDir();
    const std::string config = env("XDG_CONFIG_HOME", home + "/.config");
    const std::string program = agentProgram();
    const std::string codexHome = env("CODEX_HOME", home + "/.codex");
    std::vector<AiTool> tools;

    // Two entries for two events: Stop reports "finished", and Notification reports "permission",
    // limited by the matcher permission_prompt.
    tools.push_back({"claude", "Claude Code", {home + "/.claude", home + "/.claude.json"}, "claude",
                     home + "/.claude/settings.json", 0600, false, {},
                     [program](std::string_view text, bool install) {
                         return editJsonHooks(text, JsonLayout::grouped,
                                              {{"Stop", "", hookCommand(program, "claude", "finished")},
                                               {"Notification", "permission_prompt",
                                                hookCommand(program, "claude", "permission")}},
                                              install);
                     }});
    tools.push_back({"codex", "Codex", {codexHome}, "codex", codexHome + "/config.toml", 0600, false, {},
                     [program](std::string_view text, bool install) {
                         // The command is passed as a list of arguments, not as a shell line, so
                         // the program is not run through shellQuote here.
                         return editCodexNotify(text, {program, "notify", "--tool", "codex"}, install);
                     }});
    // The traces name files inside ~/.gemini, not the folder itself, because Antigravity, listed
    // next, has a folder in there too. The bare folder would report Gemini CLI for somebody who
    // only has the other tool.
    tools.push_back({"gemini", "Gemini CLI", {home + "/.gemini/settings.json", home + "/.gemini/GEMINI.md"}, "gemini",
                     home + "/.gemini/settings.json", 0600, false, {},
                     [program](std::string_view text, bool install) {
                         return editJsonHooks(text, JsonLayout::groupedNamed,
                                              {{"AfterAgent", "", hookCommand(program, "gemini", "finished")},
                                               {"Notification", "", hookCommand(program, "gemini", "permission")}},
                                              install);
                     }});
    tools.push_back({"antigravity", "Antigravity", {home + "/.gemini/antigravity", home + "/.antigravity-server"},
                     "antigravity", {}, 0600, false, "it has no documented hook setting", {}});
    tools.push_back({"cursor", "Cursor", {home + "/.cursor"}, "cursor-agent", home + "/.cursor/hooks.json", 0600, false, {},
                     [program](std::string_view text, bool install) {
                         return editJsonHooks(text, JsonLayout::flat,
                                              {{"stop", "", hookCommand(program, "cursor", "finished")}}, install);
                     }});
    // The one entry with ownFile set: there are no user settings in this file, so handle takes no
    // backup and deletes it on uninstall.
    tools.push_back({"opencode", "opencode", {config + "/opencode", home + "/.local/share/opencode"}, "opencode",
                     config + "/opencode/plugins/ostrel-ssh.js", 0644, true, {},
                     [wanted = opencodePlugin(program)](std::string_view text, bool install) {
                         return editPlugin(text, wanted, install);
                     }});
    tools.push_back({"aider", "Aider", {home + "/.aider.conf.yml", home + "/.aider"}, "aider",
                     home + "/.aider.conf.yml", 0600, false, {},
                     [program](std::string_view text, bool install) {
                         return editAiderNotify(text, hookCommand(program, "aider", "finished"), install);
                     }});
    return tools;
}

// Either sign is enough: a trace in the home folder, or the command on PATH. A tool that was just
// installed and never run is thus found by its command.
bool found(const AiTool& tool) {
    for (const auto& trace : tool.traces)
        if (exists(trace)) return true;
    return !onPath(tool.program).empty();
}

// What handle reports for one tool. failed is set when a file was refused or could not be written,
// not when the tool is missing or unsupported, and it decides the exit code of runHooks.
struct Outcome {
    std::string line;  // what is said about the tool
    bool failed = false;
};

const char* stateText(HookState state) {
    switch (state) {
        case HookState::absent: return "not installed";
        case HookState::partial: return "partly installed (install completes it)";
        case HookState::installed: return "installed";
        case HookState::foreign: return "left alone";
        case HookState::unreadable: return "left alone";
    }
    return "";
}

// Looks at (action empty) or changes one tool's file.
Outcome handle(const AiTool& tool, const std::string& action) {
    if (!found(tool)) return {"not found", false};
    if (tool.file.empty()) return {"found; not supported yet (" + tool.why + ")", false};
    // A settings file that is a link (to a dotfiles folder) is written where it points.
    const bool present = exists(tool.file);
    // For a link that leads nowhere realPath gives an empty string, which the check below refuses.
    const std::string target = present ? realPath(tool.file) : tool.file;
    std::string text;
    unsigned mode = tool.newMode;
    if (present) {
        struct stat info {};
        if (target.empty() || ::stat(target.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            return {"left alone: " + shown(tool.file) + " is not a regular file", true};
        // The limit passed is one byte above ours, so that the size check below can tell a file of
        // exactly 4194304 bytes, which is accepted, from a longer one.
        const auto read = readSmallFile(target, kMaxSettingsFile + 1);
        if (!read) return {"left alone: " + shown(tool.file) + " cannot be read", true};
        if (read->size() > kMaxSettingsFile) return {"left alone: " + shown(tool.file) + " is larger than 4 MiB", true};
        text = *read;
        // An existing file keeps its permission bits; newMode is for files created here. The
        // backup gets the same bits, so a private settings file does not get a more readable copy.
        mode = info.st_mode & 07777;
    }
    // For a status request this computes the uninstall edit, but only its state is used: the
    // function returns before edit.text is looked at.
    const HookEdit edit = tool.edit(text, action == "install");
    if (edit.state == HookState::foreign || edit.state == HookState::unreadable)
        return {"left alone: " + shown(tool.file) + ": " + edit.problem, true};
    if (action.empty()) return {std::string(stateText(edit.state)) + " (" + shown(tool.file) + ")", false};
    if (!edit.text) {
        return {action == "install" ? "already installed (" + shown(tool.file) + ")"
                                    : "nothing to remove (" + shown(tool.file) + ")",
                false};
    }
    std::string said;
    const std::string backup = tool.file + std::string(kBackupSuffix);
    // Only the first change makes a backup, so the copy keeps the text from before our hook; later
    // runs must not replace it. If it cannot be written, the settings file is not changed.
    if (present && !tool.ownFile && !exists(backup)) {
        if (!writeFileAtomic(backup, text, mode))
            return {"left alone: the backup " + shown(backup) + " cannot be written", true};
        said = ", backup in " + shown(backup);
    }
    bool written = false;
    // Only a file that is wholly ours is deleted. When uninstall leaves a user's settings file
    // empty, the empty text is written and the file stays.
    if (tool.ownFile && edit.text->empty()) {
        written = ::unlink(target.c_str()) == 0;
    } else {
        // The folder may be missing when a tool was found by its command alone, so it is created
        // before the write.
        written = makeDirs(parentOf(target), 0700) && writeFileAtomic(target, *edit.text, mode);
    }
    if (!written) return {"could not write " + shown(tool.file), true};
    return {std::string(action == "install" ? "hook added to " : "hook removed from ") + shown(tool.file) + said, false};
}

}  // namespace

// Exit codes: 2 for wrong arguments, 1 when at least one tool's file was refused or not written, 0
// otherwise. No argument and "status" both become the empty action, which changes nothing.
int runHooks(const std::vector<std::string>& args) {
    const std::string action = args.empty() || args[0] == "status" ? "" : args[0];
    if (args.size() > 1 || (!action.empty() && action != "install" && action != "uninstall")) {
        std::fprintf(stderr, "usage: ostrel-ssh hooks [install | uninstall]\n");
        return 2;
    }
    bool failed = false;
    // A failure does not stop the loop: the remaining tools are still handled and each gets its
    // line.
    for (const AiTool& tool : aiTools()) {
        const Outcome outcome = handle(tool, action);
        failed = failed || outcome.failed;
        std::printf("%-12s %s\n", tool.label.c_str(), outcome.line.c_str());
    }
    if (action.empty())
        std::printf("\"ostrel-ssh hooks install\" adds a hook to each tool found: the app then shows a\n"
                    "notification when the tool finishes or asks for permission in an ostrel-ssh session.\n");
    return failed ? 1 : 0;
}

}  // namespace ostrel::agent
