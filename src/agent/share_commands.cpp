/*
 * Turns the sharing commands into requests to daemons and reports the outcome as an exit status: 2
 * for wrong usage, 1 for a failure, 0 for success. Sharing, unsharing and offering resolve the
 * session's name to its id in this user's own list, then send one control request over a
 * connection of its own. Taking over works from the guest's side instead: it looks the session up
 * among what others offer and hands over to the terminal client, whose result it returns.
 */
#include "agent/share_commands.h"

#include <unistd.h>

#include <cstdio>
#include <optional>

#include "agent/attach.h"
#include "agent/client_frames.h"
#include "agent/commands.h"
#include "agent/session_route.h"
#include "agent/share_door.h"
#include "agent/terminal_client.h"

namespace ostrel::agent {

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Empty for a missing key, for a value that is no string and for a `json` that is no object, since
// find then gives end().
std::string textOf(const Json& json, const char* key) {
    const auto it = json.find(key);
    return it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The id of this user's own session `key` (an id or a name); prints why not.
std::optional<std::string> ownSession(const std::string& key) {
    const auto list = sessionList(true);
    if (!list) {
        std::fprintf(stderr, "ostrel-ssh: the session daemon does not answer\n");
        return std::nullopt;
    }
    auto id = findSession(*list, key);
    if (!id) std::fprintf(stderr, "ostrel-ssh: no session %s\n", plainLabel(key, 40).c_str());
    return id;
}

// Sends one control request; true when the daemon did it (else its reason is printed).
bool control(const std::string& id, const char* ctl, const std::string& user, bool view) {
    int fd = -1;
    try {
        fd = connectDaemon(true);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ostrel-ssh: %s\n", e.what());
        return false;
    }
    if (fd < 0) {
        std::fprintf(stderr, "ostrel-ssh: the session daemon does not answer\n");
        return false;
    }
    OrderedJson hello{{"v", 1}, {"session", id}, {"ctl", ctl}};
    // Left out, not sent empty, when the caller names no user, as runUnshare does to end the
    // shares of a whole session.
    if (!user.empty()) hello["user"] = user;
    if (view) hello["view"] = true;
    const auto answer = askDaemon(fd, hello);
    ::close(fd);
    // A sessions frame means the request was carried out. Anything else is a failure, and only an
    // error frame replaces the default reason; if its JSON cannot be read, the default stays.
    if (answer && answer->type() == FrameType::sessions) return true;
    std::string reason = "the session daemon does not answer";
    if (answer && answer->type() == FrameType::error) {
        try {
            reason = plainLabel(textOf(answer->json(), "message"), 200);
        } catch (const FrameFormatError&) {
        }
    }
    std::fprintf(stderr, "ostrel-ssh: %s\n", reason.c_str());
    return false;
}

std::string me() {
    return userName(::geteuid()).value_or("you");
}

}  // namespace

int runShare(const std::vector<std::string>& args) {
    std::vector<std::string> plain;
    bool view = false;
    for (const auto& arg : args) {
        // The flag counts at any place: "--view build guest" and "build guest --view" both leave
        // two plain arguments. Any other option lands in `plain` and is counted as one.
        if (arg == "--view") view = true;
        else plain.push_back(arg);
    }
    if (plain.size() != 2) {
        std::fprintf(stderr, "usage: ostrel-ssh share <name> <user> [--view]\n");
        return 2;
    }
    const auto id = ownSession(plain[0]);
    if (!id || !control(*id, "share", plain[1], view)) return 1;
    std::printf("Shared %s with %s%s. They run: ostrel-ssh connect %s/%s\n", plain[0].c_str(),
                plain[1].c_str(), view ? " (view only)" : "", me().c_str(), plain[0].c_str());
    return 0;
}

int runUnshare(const std::vector<std::string>& args) {
    if (args.size() > 2) {
        std::fprintf(stderr, "usage: ostrel-ssh unshare [<name> [<user>]]\n");
        return 2;
    }
    const std::string user = args.size() == 2 ? args[1] : "";
    if (!args.empty()) {
        const auto id = ownSession(args[0]);
        return id && control(*id, "unshare", user, false) ? 0 : 1;
    }
    const auto list = sessionList(false);
    if (!list) return 0;  // no daemon: nothing is shared
    int status = 0;
    // A failed request does not stop the loop: the remaining sessions are still unshared, and the
    // status stays 1.
    for (const auto& entry : *list)
        if (entry.is_object() && entry.contains("shares") && !control(textOf(entry, "id"), "unshare", {}, false))
            status = 1;
    return status;
}

int runHandover(const std::vector<std::string>& args) {
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: ostrel-ssh handover <name> <user>\n");
        return 2;
    }
    const auto id = ownSession(args[0]);
    if (!id || !control(*id, "handover", args[1], false)) return 1;
    std::printf("Offered %s to %s for 10 minutes. They run: ostrel-ssh take %s/%s\n", args[0].c_str(),
                args[1].c_str(), me().c_str(), args[0].c_str());
    return 0;
}

int runTake(const std::vector<std::string>& args) {
    if (args.size() != 1 || args[0].find('/') == std::string::npos) {
        std::fprintf(stderr, "usage: ostrel-ssh take <owner>/<name>\n");
        return 2;
    }
    const Json offered = sharedWithMe();
    const auto id = findSession(offered, args[0]);
    bool handover = false;
    // findSession gives only the id, so the entry is looked up again for its flag. A session that
    // is merely shared, without an offer to hand it over, is refused below.
    for (const auto& entry : offered)
        if (id && textOf(entry, "id") == *id) handover = entry.value("handover", false);
    if (!id || !handover) {
        std::fprintf(stderr, "ostrel-ssh: %s is not offered to you\n", plainLabel(args[0], 80).c_str());
        return 1;
    }
    return connectTerminal(*id, "", true);
}

}  // namespace ostrel::agent
