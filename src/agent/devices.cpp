/*
 * Carries out the command-line requests that list, add and revoke the keys of paired devices.
 * runDevices chooses between listing and adding. Adding goes in steps: parseFlags turns the
 * arguments into a map, entryFrom turns the map into a checked DeviceEntry, and runAdd puts that
 * entry into a KeysFile. Changes to a KeysFile are followed by save(), and refusals come before
 * it. Failures travel as exceptions that the commands turn into a status: 2 for a command line
 * that is not understood, 1 for a request that cannot be met.
 */
#include "agent/devices.h"

#include <cstdio>
#include <ctime>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

#include "agent/agent_config.h"
#include "agent/authorized_keys.h"
#include "agent/relay_vouch.h"

namespace ostrel::agent {

namespace {

// A flag that this agent does not know: worded as older agents word it, which the app
// takes for "too old".
class UnknownFlag : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "--name value" and "--name=value"; `switches` take no value.
std::map<std::string, std::string> parseFlags(const std::vector<std::string>& args,
                                              const std::vector<std::string>& valued,
                                              const std::vector<std::string>& switches) {
    // Walks the arguments once and splits each at its first "=", so "--key=a=b" gives key the
    // value "a=b". Flags in neither list throw UnknownFlag, while misuse of a known flag throws
    // KeysError; runAdd answers the two differently.
    std::map<std::string, std::string> out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> value;
        if (name.rfind("--", 0) != 0) throw UnknownFlag("unexpected argument: " + name);
        if (const std::size_t eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
        }
        name = name.substr(2);
        // A switch written with a value, such as "--view=1", fails this test and, not being in
        // `valued`, ends as an unknown flag. Repeating a switch is harmless, as it sets "1" again.
        if (std::find(switches.begin(), switches.end(), name) != switches.end() && !value) {
            out[name] = "1";
        } else if (std::find(valued.begin(), valued.end(), name) != valued.end()) {
            if (!value) {
                if (i + 1 >= args.size()) throw KeysError("flag needs an argument: --" + name);
                // The next argument is taken whatever it looks like: "--name --view" gives name
                // the value "--view". Advancing i here keeps the loop from reading that value
                // again as a flag.
                value = args[++i];
            }
            // Two values for one flag are refused, since otherwise the later one would silently
            // replace the earlier.
            if (out.count(name)) throw KeysError("--" + name + " given twice");
            out[name] = *value;
        } else {
            throw UnknownFlag("flag provided but not defined: -" + name);
        }
    }
    return out;
}

// Accepts two non-empty base64url parts joined by one dot, 256 characters at most. "ab.cd" passes;
// "ab." fails because the dot is last, and "a.b.c" fails at its second dot, which differs from the
// position found first. This checks the form, not whether the text is genuine.
bool isConfirmation(std::string_view text) {
    const std::size_t dot = text.find('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 >= text.size() || text.size() > 256) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool b64url = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '_';
        if (!b64url && i != dot) return false;
    }
    return true;
}

std::string localTime(std::int64_t seconds) {
    return formatTime(seconds, "%Y-%m-%d %H:%M", false);
}

// The device entry the arguments of `devices add` describe; throws KeysError.
DeviceEntry entryFrom(const std::map<std::string, std::string>& flags, std::int64_t now) {
    // An absent flag gives nullopt, while "--name=" gives an empty string, so a missing flag and a
    // bad value get different messages.
    const auto get = [&](const char* name) -> std::optional<std::string> {
        const auto it = flags.find(name);
        return it == flags.end() ? std::nullopt : std::optional(it->second);
    };
    DeviceEntry entry;
    const auto key = get("key");
    if (!key) throw KeysError("missing --key");
    const auto parsed = parsePublicKey(*key);
    if (!parsed) throw KeysError("not a valid public key");
    entry.key = *parsed;
    const auto name = get("name");
    if (!name) throw KeysError("missing --name");
    if (!isDeviceName(*name)) throw KeysError("not a valid device name");
    entry.name = *name;
    // A missing --platform goes to cleanPlatform as empty text, and that function decides whether
    // it is acceptable.
    const auto platform = cleanPlatform(get("platform").value_or(""));
    if (!platform) throw KeysError("not a valid platform");
    entry.platform = *platform;
    // The platform alone makes an entry a browser entry, which needs an expiry below and counts as
    // limited in runAdd.
    entry.web = entry.platform == "web";
    entry.view = flags.count("view") > 0;
    if (const auto expires = get("expires")) {
        // Twelve digits always fit a long long, so std::stoll cannot overflow or meet a stray
        // character. Anything else becomes 0 and is then refused as not being in the future.
        const bool digits = !expires->empty() && expires->size() <= 12 &&
                            expires->find_first_not_of("0123456789") == std::string::npos;
        const long long until = digits ? std::stoll(*expires) : 0;
        if (until <= now) throw KeysError("--expires must be a time in the future (seconds since 1970)");
        // The limit is 31 * 24 * 3600 = 2678400 seconds. An expiry exactly that far ahead is still
        // accepted, and the limit holds for any entry with --expires, not just browsers.
        if (until > now + kMaxWebKeySeconds) throw KeysError("--expires is too far ahead (31 days at most)");
        entry.expires = until;
    } else if (entry.web) {
        throw KeysError("browser keys need --expires");
    }
    // Checked before anything is written, so that a malformed value leaves no key behind. It is
    // not stored in the entry.
    if (const auto confirm = get("confirm"); confirm && !isConfirmation(*confirm))
        throw KeysError("not a valid --confirm");
    entry.added = utcDate(now);
    return entry;
}

int runAdd(const std::vector<std::string>& args) {
    bool json = false;
    // Looked for ahead of the real parsing, so that a KeysError thrown by parseFlags itself can
    // already be answered as JSON.
    for (const std::string& arg : args) json = json || arg == "--json";
    const auto fail = [&](const std::string& error, int status) {
        if (json) std::printf("%s\n", nlohmann::json{{"error", error}}.dump().c_str());
        else std::fprintf(stderr, "ostrel-ssh: %s\n", error.c_str());
        return status;
    };
    try {
        const auto flags = parseFlags(args, {"key", "name", "platform", "expires", "confirm"}, {"json", "view"});
        const std::int64_t now = std::time(nullptr);
        DeviceEntry entry = entryFrom(flags, now);
        // Any one of the three limits makes the entry limited. put() then gets the agent's path; a
        // key with full access gets an empty string instead.
        const bool limited = entry.web || entry.view || entry.expires > 0;
        const std::string agent = limited ? agentPath() : std::string();

        KeysFile file;
        if (file.hasForeignKey(entry.key)) {
            // sshd would let the key in through the user's own line, without the limits.
            if (limited) return fail("this key is already in authorized_keys without limits", 1);
            // A key without limits needs no second line, so this counts as success and nothing is
            // saved. The reply has no device_id because no entry was made.
            if (json) std::printf("%s\n", nlohmann::ordered_json{{"ok", true}, {"exists", true}}.dump().c_str());
            else std::printf("The key is already in %s.\n", authorizedKeysFile().c_str());
            return 0;
        }
        // Adding a key that already has an entry keeps its id, so an id the user has seen stays
        // valid after the key is renewed with a new name or expiry.
        const auto existing = file.findKey(entry.key);
        entry.id = existing ? existing->id : newDeviceId();
        file.pruneExpired(now);
        file.put(entry, agent);
        file.save();
        // The key is in place either way; without the relay's word the app takes it off again
        // or lets the browser in through itself.
        const auto confirm = flags.find("confirm");
        // The order of the tests matters: the configuration is loaded and the relay asked just for
        // a browser entry that came with --confirm. In other cases "confirmed" is false, and a
        // failed confirmation does not change the exit status.
        const bool confirmed = entry.web && confirm != flags.end() && vouchForBrowser(loadConfig(), confirm->second);
        if (json) {
            nlohmann::ordered_json reply{{"ok", true}, {"device_id", entry.id}, {"confirmed", confirmed}};
            std::printf("%s\n", reply.dump().c_str());
        } else {
            std::printf("Added %s (%s).\n", entry.name.c_str(), entry.id.c_str());
        }
        return 0;
    } catch (const UnknownFlag& e) {
        // Goes to stderr as plain text even with --json, without the program's name in front.
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    } catch (const KeysError& e) {
        return fail(e.what(), 1);
    }
}

// A view entry reads "watch" even when it is also a browser entry, because view is tested first.
// An expiry equal to `now` already counts as expired.
std::string access(const DeviceEntry& entry, std::int64_t now) {
    std::string text = entry.view ? "watch" : entry.web ? "sessions" : "full";
    if (entry.expires > 0)
        text += entry.expires <= now ? " (expired)" : " until " + localTime(entry.expires);
    return text;
}

int runListDevices(bool json) {
    std::vector<DeviceEntry> devices;
    try {
        KeysFile file;
        // Entries of other kinds are left out of the list. Moving the entries out is fine because
        // this KeysFile is not used again or saved.
        for (DeviceEntry& entry : file.entries())
            if (entry.kind == DeviceEntry::Kind::device) devices.push_back(std::move(entry));
    } catch (const KeysError& e) {
        std::fprintf(stderr, "ostrel-ssh: %s\n", e.what());
        return 1;
    }
    const std::int64_t now = std::time(nullptr);
    if (json) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const DeviceEntry& entry : devices) {
            nlohmann::ordered_json item{{"id", entry.id}, {"name", entry.name},
                                        {"platform", entry.platform}, {"added", entry.added}};
            // Written only when set, so a reader of the JSON must take a missing "expires" as no
            // expiry and a missing "view" as false.
            if (entry.expires > 0) item["expires"] = entry.expires;
            if (entry.view) item["view"] = true;
            list.push_back(std::move(item));
        }
        std::printf("%s\n", nlohmann::ordered_json{{"devices", list}}.dump().c_str());
        return 0;
    }
    if (devices.empty()) {
        std::printf("No paired devices.\n");
        return 0;
    }
    std::printf("%-12s  %-24s %-10s %-10s  %s\n", "ID", "NAME", "PLATFORM", "ADDED", "ACCESS");
    for (const DeviceEntry& entry : devices)
        std::printf("%-12s  %-24s %-10s %-10s  %s\n", entry.id.c_str(), entry.name.c_str(),
                    entry.platform.c_str(), entry.added.c_str(), access(entry, now).c_str());
    return 0;
}

}  // namespace

// The word "list" is optional: "devices", "devices list" and "devices list --json" all reach
// runListDevices. Anything else that is not "add" prints the usage and returns 2.
int runDevices(const std::vector<std::string>& args) {
    if (!args.empty() && args[0] == "add") return runAdd({args.begin() + 1, args.end()});
    std::vector<std::string> rest = args;
    if (!rest.empty() && rest[0] == "list") rest.erase(rest.begin());
    if (rest.empty()) return runListDevices(false);
    if (rest.size() == 1 && rest[0] == "--json") return runListDevices(true);
    std::fprintf(stderr, "usage: ostrel-ssh devices [--json]\n"
                         "       ostrel-ssh devices add --key KEY --name NAME --platform PLATFORM"
                         " [--expires SECONDS] [--view] [--json]\n");
    return 2;
}

int runRevoke(const std::vector<std::string>& args) {
    if (args.size() != 1 || (args[0] != "--all" && !isDeviceIdArgument(args[0]))) {
        std::fprintf(stderr, "usage: ostrel-ssh revoke <id>|--all   (ids: ostrel-ssh devices)\n");
        return 2;
    }
    try {
        KeysFile file;
        if (args[0] == "--all") {
            // Limited to the device kind, so entries of other kinds stay. Finding none is still a
            // success and prints "Revoked 0 devices."
            const std::size_t count = file.removeAll(DeviceEntry::Kind::device);
            file.save();
            std::printf("Revoked %zu device%s.\n", count, count == 1 ? "" : "s");
            return 0;
        }
        // The name is looked up first, as it is needed for the message after the entry is gone. It
        // stays empty when the id belongs to an entry of another kind, and remove() is then not
        // called.
        std::string name;
        for (const DeviceEntry& entry : file.entries())
            if (entry.id == args[0] && entry.kind == DeviceEntry::Kind::device) name = entry.name;
        if (name.empty() || !file.remove(args[0])) {
            std::fprintf(stderr, "ostrel-ssh: no device with id %s\n", args[0].c_str());
            return 1;
        }
        file.save();
        std::printf("Revoked %s (%s).\n", name.c_str(), args[0].c_str());
        return 0;
    } catch (const KeysError& e) {
        std::fprintf(stderr, "ostrel-ssh: %s\n", e.what());
        return 1;
    }
}

}  // namespace ostrel::agent
