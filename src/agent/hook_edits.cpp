/*
 * Edits the settings of other tools so that they run this program's notify command, and takes
 * those edits out again. The three public editors work on text alone: each gets the file's
 * content, works out which state it is in, and returns a HookEdit whose text is set only when
 * something should be written. The state describes the content as it was found, before the edit.
 * Text that cannot be followed with certainty, or that holds somebody else's setting, goes back
 * through leftAlone without new text. JSON is parsed and written anew, while TOML and YAML are
 * edited line by line so that the remaining lines keep their wording.
 */
#include "agent/hook_edits.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "ostrel_core/bounded_json.h"

namespace ostrel::agent {

namespace {

using Ordered = nlohmann::ordered_json;

// The user's own settings: large lists are fine, deep nesting is not (dump() recurses).
constexpr JsonLimits kSettingsLimits{64, 10000, 100000};

bool isBlank(std::string_view text) {
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// "\r" counts as blank here, so lines from a file with Windows line ends compare equal to the
// lines built in this file.
std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The text's lines without their line ends ("\r" stays with the line).
std::vector<std::string> splitLines(std::string_view text) {
    // A newline at the end does not produce an extra empty line. "a\nb" and "a\nb\n" both give two
    // lines, and joinLines ends each with "\n", so an edited text always gains a final newline.
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto end = text.find('\n', at);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(at));
            break;
        }
        lines.emplace_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

std::string joinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

// Leaves text unset, which tells the caller that there is nothing to write.
HookEdit leftAlone(HookState state, std::string problem) {
    HookEdit edit;
    edit.state = state;
    edit.problem = std::move(problem);
    return edit;
}

// --- JSON settings ---------------------------------------------------------------------

bool isOurHook(const Ordered& hook) {
    if (!hook.is_object()) return false;
    const auto it = hook.find("command");
    return it != hook.end() && it->is_string() && isOurCommand(it->get_ref<const std::string&>());
}

// Every hook object of ours in one event's array.
std::vector<Ordered*> oursIn(Ordered& entries, JsonLayout layout) {
    // In the flat layout the array holds the hook objects themselves; otherwise each entry is a
    // group with its own "hooks" array. Entries of an unexpected shape are passed over. The
    // pointers lead into `entries` and are valid only until that array changes.
    std::vector<Ordered*> found;
    for (auto& entry : entries) {
        if (layout == JsonLayout::flat) {
            if (isOurHook(entry)) found.push_back(&entry);
            continue;
        }
        if (!entry.is_object()) continue;
        const auto hooks = entry.find("hooks");
        if (hooks == entry.end() || !hooks->is_array()) continue;
        for (auto& hook : *hooks)
            if (isOurHook(hook)) found.push_back(&hook);
    }
    return found;
}

Ordered newEntry(JsonLayout layout, const JsonHook& want) {
    if (layout == JsonLayout::flat) return Ordered{{"command", want.command}};
    Ordered hook = Ordered::object();
    if (layout == JsonLayout::groupedNamed) hook["name"] = "ostrel-ssh";
    hook["type"] = "command";
    hook["command"] = want.command;
    Ordered group = Ordered::object();
    // A group without a matcher leaves the key out rather than writing an empty one.
    if (!want.matcher.empty()) group["matcher"] = want.matcher;
    group["hooks"] = Ordered::array({hook});
    return group;
}

// Takes our hooks out of one event's array; true when something was taken out.
bool removeOurs(Ordered& entries, JsonLayout layout) {
    bool removed = false;
    // Goes from the back, so that an erase does not shift the entries still to be visited. The
    // inner loop does the same.
    for (std::size_t i = entries.size(); i-- > 0;) {
        Ordered& entry = entries[i];
        if (layout == JsonLayout::flat) {
            if (isOurHook(entry)) {
                entries.erase(i);
                removed = true;
            }
            continue;
        }
        if (!entry.is_object()) continue;
        const auto hooks = entry.find("hooks");
        if (hooks == entry.end() || !hooks->is_array()) continue;
        // Set only when this group lost a hook. A group that was already empty is the user's and
        // stays, as does one that still holds other hooks.
        bool here = false;
        for (std::size_t j = hooks->size(); j-- > 0;) {
            if (isOurHook((*hooks)[j])) {
                hooks->erase(j);
                here = true;
            }
        }
        // A group we emptied was ours.
        if (here && hooks->empty()) entries.erase(i);
        removed = removed || here;
    }
    return removed;
}

// --- TOML ------------------------------------------------------------------------------

struct TomlLine {
    bool header = false;    // a table header: the keys after it are not top-level
    std::string key;        // the key this line sets (empty: none)
    std::string comment;    // the comment at its end
    bool complete = false;  // the value ends on this line
};

enum class TomlString { none, multiBasic, multiLiteral };

// Past the end of a multi-line string in `line` from `i`; npos when it goes on.
std::size_t closeMulti(std::string_view line, std::size_t i, TomlString kind) {
    const std::string_view quote = kind == TomlString::multiBasic ? "\"\"\"" : "'''";
    while (i < line.size()) {
        // A backslash hides the character after it, so an escaped quote cannot start the closing
        // three. Literal strings have no escapes. A backslash at the end of the line moves i past
        // the end and gives npos.
        if (kind == TomlString::multiBasic && line[i] == '\\') {
            i += 2;
            continue;
        }
        if (line.substr(i, 3) == quote) {
            i += 3;
            // Up to two more quotes belong to the string.
            while (i < line.size() && line[i] == quote[0]) ++i;
            return i;
        }
        ++i;
    }
    return std::string_view::npos;
}

// A value's text from `i`: strings, brackets and the trailing comment. False on text that is
// not TOML.
bool scanValue(std::string_view line, std::size_t i, TomlString& string, int& depth, TomlLine& info) {
    // `string` and `depth` carry over from line to line: the caller passes the same variables each
    // time, and on return they tell whether the value goes on. For "[1," depth ends at 1, and a
    // later "]" brings it back to 0.
    while (i < line.size()) {
        const char c = line[i];
        if (c == '#') {
            info.comment = std::string(trim(line.substr(i)));
            return true;
        }
        if (c == '"' || c == '\'') {
            // Three quotes must be tested before one, or the opening of a multi-line string would
            // be read as an empty string followed by a new one.
            if (line.substr(i, 3) == (c == '"' ? "\"\"\"" : "'''")) {
                string = c == '"' ? TomlString::multiBasic : TomlString::multiLiteral;
                i = closeMulti(line, i + 3, string);
                // True with `string` still set: the text is valid so far and the string continues
                // on the next line.
                if (i == std::string_view::npos) return true;
                string = TomlString::none;
                continue;
            }
            for (++i; i < line.size() && line[i] != c; ++i)
                if (c == '"' && line[i] == '\\') ++i;
            if (i >= line.size()) return false;  // a single-line string must end on its line
            ++i;
            continue;
        }
        // Square brackets and braces share one counter. It shows where a value ends, not whether
        // each bracket is closed by its own kind.
        if (c == '[' || c == '{') ++depth;
        if (c == ']' || c == '}') {
            if (--depth < 0) return false;
        }
        ++i;
    }
    return true;
}

// What each line of a TOML text is, as far as finding top-level keys needs; nullopt when
// the text cannot be followed with certainty.
std::optional<std::vector<TomlLine>> scanToml(const std::vector<std::string>& lines) {
    // One TomlLine is pushed for each line of input, so an index here is also an index into
    // `lines`; editCodexNotify relies on that. Lines that merely continue a value have an empty
    // key.
    std::vector<TomlLine> out;
    TomlString string = TomlString::none;
    int depth = 0;
    for (const std::string& text : lines) {
        const std::string_view line = text;
        TomlLine info;
        std::size_t i = 0;
        if (string != TomlString::none) {
            i = closeMulti(line, 0, string);
            if (i == std::string_view::npos) {
                out.push_back(info);
                continue;
            }
            string = TomlString::none;
        } else if (depth == 0) {
            i = line.find_first_not_of(" \t\r");
            if (i == std::string_view::npos || line[i] == '#') {
                out.push_back(info);
                continue;
            }
            // A "[" opens a table header only at depth 0. Inside an open array the same character
            // starts a nested value and goes to scanValue.
            if (line[i] == '[') {
                info.header = true;
                out.push_back(info);
                continue;
            }
            // The key, up to the "=" outside quotes.
            const std::size_t start = i;
            // Quoted parts are skipped whole, so a "=" inside a quoted key does not end it.
            while (i < line.size() && line[i] != '=') {
                if (line[i] == '"' || line[i] == '\'') {
                    const char q = line[i];
                    for (++i; i < line.size() && line[i] != q; ++i)
                        if (q == '"' && line[i] == '\\') ++i;
                }
                ++i;
            }
            if (i >= line.size()) return std::nullopt;
            std::string key(trim(line.substr(start, i - start)));
            // Quotes are removed only when one quoted part is the whole key: "notify" in quotes
            // becomes notify, while "a"."b" has a quote before the last character and stays as
            // written.
            if (key.size() >= 2 && (key.front() == '"' || key.front() == '\'') && key.back() == key.front() &&
                key.find(key.front(), 1) == key.size() - 1)
                key = key.substr(1, key.size() - 2);
            info.key = key;
            ++i;
        }
        if (!scanValue(line, i, string, depth, info)) return std::nullopt;
        info.complete = string == TomlString::none && depth == 0;
        out.push_back(info);
    }
    // A string or bracket still open at the end means that some line was misread or the text is
    // broken, so no line number can be relied on.
    if (string != TomlString::none || depth != 0) return std::nullopt;
    return out;
}

// `text` in double quotes with '"' and '\\' escaped and control bytes written with `format`
// (TOML and YAML differ only there).
std::string doubleQuoted(std::string_view text, const char* format) {
    std::string out = "\"";
    for (const char c : text) {
        // Unsigned, so that the bytes of UTF-8 text are not taken for negative values below 0x20;
        // they pass through unchanged.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, format, byte);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string tomlQuote(std::string_view text) {
    return doubleQuoted(text, "\\u%04X");
}

// --- YAML ------------------------------------------------------------------------------

// The top-level key a line starts ("key:" at the start of the line), or empty.
std::string yamlKey(std::string_view line) {
    // The colon must be followed by a blank or the end of the line, as in YAML itself: "a: b"
    // gives "a", "a:b" gives nothing. Indented lines and quoted keys give nothing too.
    std::size_t i = 0;
    while (i < line.size() && (std::isalnum(static_cast<unsigned char>(line[i])) || line[i] == '_' ||
                               line[i] == '-' || line[i] == '.'))
        ++i;
    if (i == 0 || i >= line.size() || line[i] != ':') return {};
    if (i + 1 < line.size() && line[i + 1] != ' ' && line[i + 1] != '\t' && line[i + 1] != '\r') return {};
    return std::string(line.substr(0, i));
}

// A plain value's text without its comment.
std::string_view yamlValue(std::string_view line) {
    // Expects a line for which yamlKey found a key. "notifications: true # on" gives "true"; a "#"
    // without a space before it stays part of the value.
    std::string_view value = line.substr(line.find(':') + 1);
    if (const auto hash = value.find(" #"); hash != std::string_view::npos) value = value.substr(0, hash);
    return trim(value);
}

std::string yamlQuote(std::string_view text) {
    return doubleQuoted(text, "\\x%02X");
}

// The marker at the end of a line is what tells our lines from the user's. A line that holds
// nothing but the marker does not count.
bool endsWithMarker(std::string_view line) {
    line = trim(line);
    return line.size() > kHookMarker.size() && line.substr(line.size() - kHookMarker.size()) == kHookMarker;
}

}  // namespace

// Recognises our command by its form, not by its full path, so that a hook written for another
// install folder is still found and updated. The name must start the text or follow a slash, quote
// or space: '/opt/ostrel-ssh' notify --tool x matches, my-ostrel-ssh notify --tool x does not.
bool isOurCommand(std::string_view command) {
    constexpr std::string_view name = "ostrel-ssh";
    // Goes on after a failed hit, since the name may also be a folder in the path, as in
    // /opt/ostrel-ssh/ostrel-ssh.
    for (std::size_t at = command.find(name); at != std::string_view::npos; at = command.find(name, at + 1)) {
        if (at > 0 && command[at - 1] != '/' && command[at - 1] != '\'' && command[at - 1] != ' ') continue;
        std::size_t after = at + name.size();
        if (after < command.size() && command[after] == '\'') ++after;
        // 15 is the length of the text compared with; both must change together.
        if (command.substr(after, 15) == " notify --tool ") return true;
    }
    return false;
}

HookEdit editJsonHooks(std::string_view text, JsonLayout layout, const std::vector<JsonHook>& hooks, bool install) {
    Ordered root = Ordered::object();
    const bool fresh = isBlank(text);
    if (!fresh) {
        // Checked within bounds first; the user's own key order is kept for the rewrite.
        if (!tryParseBoundedJson(text, kSettingsLimits)) return leftAlone(HookState::unreadable, "not plain JSON");
        try {
            root = Ordered::parse(text);
        } catch (const std::exception&) {
            return leftAlone(HookState::unreadable, "not plain JSON");
        }
        if (!root.is_object()) return leftAlone(HookState::unreadable, "not a JSON object");
    }
    if (root.contains("hooks") && !root["hooks"].is_object())
        return leftAlone(HookState::unreadable, "its \"hooks\" is not an object");
    // `present` counts the events with at least one hook of ours, `exact` those where each of ours
    // has the wanted command. Of three wanted events, two present give partial, and so do three
    // present with one outdated command.
    std::size_t present = 0, exact = 0;
    for (const JsonHook& want : hooks) {
        if (!root.contains("hooks") || !root["hooks"].contains(want.event)) continue;
        Ordered& entries = root["hooks"][want.event];
        // Found before any change is made, so the edits below can treat an existing event as an
        // array.
        if (!entries.is_array()) return leftAlone(HookState::unreadable, "its hooks for " + want.event + " are not a list");
        const auto ours = oursIn(entries, layout);
        if (ours.empty()) continue;
        ++present;
        exact += std::all_of(ours.begin(), ours.end(), [&](const Ordered* hook) {
            return (*hook)["command"] == want.command;
        }) ? 1 : 0;
    }
    HookEdit edit;
    edit.state = present == 0 ? HookState::absent
                 : present == hooks.size() && exact == hooks.size() ? HookState::installed
                                                                    : HookState::partial;
    if ((install && edit.state == HookState::installed) || (!install && edit.state == HookState::absent))
        return edit;

    if (install) {
        // Added only to a file we start ourselves; an existing file keeps whatever version it has
        // or lacks.
        if (fresh && layout == JsonLayout::flat) root["version"] = 1;
        if (!root.contains("hooks")) root["hooks"] = Ordered::object();
        for (const JsonHook& want : hooks) {
            Ordered& events = root["hooks"];
            if (!events.contains(want.event)) events[want.event] = Ordered::array();
            // Fetched after the event has been added and again for each event, because an
            // ordered_json object keeps its members in a vector and adding one can move the
            // others.
            Ordered& entries = events[want.event];
            const auto ours = oursIn(entries, layout);
            if (ours.empty()) entries.push_back(newEntry(layout, want));
            // Hooks already there are corrected in place, which keeps their position, their
            // matcher and any other fields. Installing again therefore adds no duplicates.
            for (Ordered* hook : ours) (*hook)["command"] = want.command;
        }
    } else {
        Ordered& events = root["hooks"];
        bool removed = false;
        for (const JsonHook& want : hooks) {
            if (!events.contains(want.event)) continue;
            Ordered& entries = events[want.event];
            if (!removeOurs(entries, layout)) continue;
            removed = true;
            // Reached only when a hook of ours was taken out, so an empty list the user had for an
            // event without our hook is kept.
            if (entries.empty()) events.erase(want.event);
        }
        if (removed && events.empty()) root.erase("hooks");
    }
    // dump() throws on a string that is not valid UTF-8, which could also come in with a command
    // or matcher.
    try {
        edit.text = root.dump(2) + "\n";
    } catch (const std::exception&) {
        return leftAlone(HookState::unreadable, "not plain JSON");
    }
    return edit;
}

HookEdit editCodexNotify(std::string_view text, const std::vector<std::string>& argv, bool install) {
    // A byte order mark stays in front of everything.
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    if (text.substr(0, bom.size()) == bom) {
        // Without this the mark would be read as part of the first key, and a line inserted at the
        // top would end up before it.
        HookEdit edit = editCodexNotify(text.substr(bom.size()), argv, install);
        if (edit.text) edit.text = std::string(bom) + *edit.text;
        return edit;
    }
    std::vector<std::string> lines = splitLines(text);
    const auto scanned = scanToml(lines);
    if (!scanned) return leftAlone(HookState::unreadable, "not TOML that can be edited safely");
    std::string wanted = "notify = [";
    for (std::size_t i = 0; i < argv.size(); ++i) wanted += (i ? ", " : "") + tomlQuote(argv[i]);
    wanted += "]  " + std::string(kHookMarker);

    std::optional<std::size_t> at;
    for (std::size_t i = 0; i < scanned->size(); ++i) {
        // Keys after a table header belong to that table, so a notify there is a different
        // setting.
        if ((*scanned)[i].header) break;
        if ((*scanned)[i].key == "notify") {
            at = i;
            break;
        }
    }
    HookEdit edit;
    if (!at) {
        edit.state = HookState::absent;
        if (install) {
            // Goes in as the first line, because at the end of the file it could land inside the
            // last table.
            lines.insert(lines.begin(), wanted);
            edit.text = joinLines(lines);
        }
        return edit;
    }
    const TomlLine& line = (*scanned)[*at];
    // Our line is always a single one with the marker as its comment. A notify without that
    // marker, or one that spans several lines, belongs to the user and is neither replaced nor
    // removed.
    if (!line.complete || line.comment.rfind(kHookMarker, 0) != 0)
        return leftAlone(HookState::foreign, "its notify is set to another program");
    const bool same = trim(lines[*at]) == wanted;
    // Partial means the line is ours but its command differs, for example after the program has
    // moved.
    edit.state = same ? HookState::installed : HookState::partial;
    if (install && !same) {
        lines[*at] = wanted;
        edit.text = joinLines(lines);
    } else if (!install) {
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(*at));
        edit.text = joinLines(lines);
    }
    return edit;
}

HookEdit editAiderNotify(std::string_view text, const std::string& command, bool install) {
    std::vector<std::string> lines = splitLines(text);
    const std::string wantedCommand =
        "notifications-command: " + yamlQuote(command) + "  " + std::string(kHookMarker);
    const std::string wantedOn = "notifications: true  " + std::string(kHookMarker);
    std::optional<std::size_t> commandAt, onAt;
    // Turns true at the first top-level key. Before that, "---" may open the document, and an
    // indented line or a list item has no key to belong to and is refused.
    bool significant = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        const std::string_view trimmed = trim(line);
        if (trimmed.empty() || trimmed[0] == '#') continue;
        // One document of block mappings at the top: anything else is not ours to edit.
        if (trimmed == "---" && !significant) continue;
        if (trimmed == "---" || trimmed == "...")
            return leftAlone(HookState::unreadable, "not YAML that can be edited safely");
        if (line[0] == ' ' || line[0] == '\t' || line[0] == '-') {
            if (!significant) return leftAlone(HookState::unreadable, "not YAML that can be edited safely");
            // Belongs to the value of the key above, so a "notifications:" nested there is not
            // mistaken for the top-level one.
            continue;
        }
        const std::string key = yamlKey(line);
        if (key.empty()) return leftAlone(HookState::unreadable, "not YAML that can be edited safely");
        significant = true;
        if (key == "notifications-command" && !commandAt) commandAt = i;
        if (key == "notifications" && !onAt) onAt = i;
    }
    const bool commandOurs = commandAt && endsWithMarker(lines[*commandAt]);
    const bool onOurs = onAt && endsWithMarker(lines[*onAt]);
    if (commandAt && !commandOurs)
        return leftAlone(HookState::foreign, "its notifications-command is set to another program");
    // The user's own "notifications: true" is good enough and is left without our marker, so a
    // later removal keeps it. Any other value is respected as a choice.
    if (onAt && !onOurs) {
        const std::string_view value = yamlValue(lines[*onAt]);
        if (value != "true" && value != "True" && value != "TRUE")
            return leftAlone(HookState::foreign, "its notifications are turned off");
    }
    const bool commandSame = commandOurs && trim(lines[*commandAt]) == wantedCommand;
    HookEdit edit;
    // Installed needs the exact command line and a notifications line, whoever wrote that one.
    // Absent means that neither line is ours; a lone notifications line with our marker is
    // partial.
    edit.state = commandSame && onAt ? HookState::installed
                 : !commandAt && !onOurs ? HookState::absent
                                         : HookState::partial;
    if (install && edit.state != HookState::installed) {
        // Safe to overwrite, as a command line without our marker has already been returned as
        // foreign.
        if (commandAt) lines[*commandAt] = wantedCommand;
        else lines.push_back(wantedCommand);
        if (!onAt) lines.push_back(wantedOn);
        edit.text = joinLines(lines);
    } else if (!install && edit.state != HookState::absent) {
        // Looks at each line again instead of using the two positions, so repeated lines of ours
        // go as well. Both the key and the marker must match.
        std::erase_if(lines, [&](const std::string& line) {
            const std::string key = yamlKey(line);
            return (key == "notifications-command" || key == "notifications") && endsWithMarker(line);
        });
        edit.text = joinLines(lines);
    }
    return edit;
}

}  // namespace ostrel::agent
