/*
 * Shows the numbered list of sessions and turns the typed answer into a command. runMenu reads a
 * fresh list on each round, and both it and menuText pass that list through `listed`, so a number
 * on screen and an index into the vector mean the same entry. A valid choice leaves the loop with
 * the result of the command it starts; only an answer that fits nothing asks again.
 */
#include "agent/session_menu.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "agent/client_frames.h"
#include "agent/commands.h"
#include "agent/pairing.h"
#include "agent/session_meta.h"
#include "agent/session_route.h"
#include "agent/terminal_client.h"

namespace ostrel::agent {

namespace {

// Sessions listed in the menu; the rest are reached with `ostrel-ssh connect <name>`.
constexpr std::size_t kMaxListed = 20;

std::string text(const nlohmann::json& entry, const char* key) {
    // find on a JSON value that is not an object gives end(), so an odd entry yields an empty text
    // instead of an exception.
    const auto it = entry.find(key);
    return it != entry.end() && it->is_string() ? plainLabel(it->get<std::string>(), 40) : "";
}

bool flag(const nlohmann::json& entry, const char* key) {
    const auto it = entry.find(key);
    return it != entry.end() && it->is_boolean() && it->get<bool>();
}

// The sessions that can be joined, as the menu numbers them.
std::vector<nlohmann::json> listed(const nlohmann::json& list) {
    std::vector<nlohmann::json> out;
    if (!list.is_array()) return out;
    for (const auto& entry : list) {
        if (out.size() == kMaxListed) break;
        // Own sessions, and those other users share with or hand over to this user.
        const std::string id = text(entry, "id");
        // For an own session find gives npos, and npos + 1 wraps to 0, which keeps the whole id;
        // "build/00ff00ff00" is cut to "00ff00ff00". An entry that is neither alive nor
        // interrupted cannot be joined and gets no number.
        if (entry.is_object() && isSessionId(id.substr(id.find('/') + 1)) &&
            (flag(entry, "alive") || flag(entry, "interrupted")))
            out.push_back(entry);
    }
    return out;
}

}  // namespace

std::string menuText(const nlohmann::json& list) {
    const auto sessions = listed(list);
    std::string out = "Sessions on this server:\n";
    if (sessions.empty()) out += "  (none yet)\n";
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        const auto& entry = sessions[i];
        std::string name = text(entry, "name").empty() ? text(entry, "id") : text(entry, "name");
        // The owner is put in front of a real name only: a session without one shows its id, which
        // for a shared session already starts with the owner.
        if (!text(entry, "owner").empty() && text(entry, "name").size()) name = text(entry, "owner") + "/" + name;
        const std::string program = text(entry, "fg");
        // The first match wins, so an offered session reads "offered" even though it is also
        // alive.
        const char* state = flag(entry, "handover") ? "offered"
                            : text(entry, "mode") == "view" ? "view only"
                            : flag(entry, "alive")  ? "running"
                                                    : "interrupted";
        char line[160];
        std::snprintf(line, sizeof line, "  %2zu  %-20s %-12s %s\n", i + 1, name.c_str(), state, program.c_str());
        out += line;
    }
    out += "   n  new session\n"
           "   q  QR code to pair a device\n"
           "   x  exit\n"
           "Ctrl+\\ leaves a session running.\n";
    return out;
}

int runMenu(const std::vector<std::string>& args) {
    const bool root = args.size() == 1 && args[0] == "--root";
    if (!args.empty() && !root) return runUsage(true);
    const std::vector<std::string> pairArgs = root ? std::vector<std::string>{"--root"} : std::vector<std::string>{};
    // The menu needs a person at both ends; with input or output redirected it prints the usage
    // instead of waiting for an answer.
    if (!::isatty(0) || !::isatty(1)) return runUsage(true);
    // The first run on a server is for pairing: show the code at once.
    if (pairedDevices() == 0) return runPair(pairArgs);
    for (;;) {
        const auto list = allSessions(true);
        if (!list) {
            std::fprintf(stderr, "ostrel-ssh: the session daemon does not answer\n");
            return 1;
        }
        const auto sessions = listed(*list);
        std::printf("%sChoose: ", menuText(*list).c_str());
        std::fflush(stdout);
        std::string answer;
        // End of input (Ctrl+D) leaves like "x".
        if (!std::getline(std::cin, answer) || answer == "x" || answer == "X") return 0;
        if (answer == "q" || answer == "Q") return runPair(pairArgs);
        if (answer == "n" || answer == "N") return connectTerminal("new", "");
        char* end = nullptr;
        const unsigned long number = std::strtoul(answer.c_str(), &end, 10);
        // The whole answer must be a number: "3x" stops at the x, and an empty line parses as 0.
        // With 4 sessions, "4" picks index 3 and "5" asks again.
        if (!answer.empty() && *end == '\0' && number >= 1 && number <= sessions.size()) {
            const auto& entry = sessions[number - 1];
            return connectTerminal(text(entry, "id"), text(entry, "name"), flag(entry, "handover"));
        }
        std::printf("Type a number from the list, n, q or x.\n\n");
    }
}

}  // namespace ostrel::agent
