// ostrel-tool COMMAND ARGS…: developer commands. Each prints "name=value" lines, so that the
// relay, the agent and the browser client can be checked against this implementation.

#include <cstdio>
#include <functional>
#include <iostream>
#include <span>
#include <string>
#include <string_view>

#include "ostrel_core/link_crypto.h"

namespace {

using Args = std::span<char* const>;

struct Command {
    std::string_view name;
    std::string_view usage;  // the arguments, for the help text
    std::string_view summary;
    int minArgs;
    int maxArgs;
    std::function<int(Args)> run;
};

int linkDerive(Args args) {
    const auto code = ostrel::normalizeLinkCode(args[0]);
    if (!code) {
        std::cerr << "ostrel-tool: not a link code\n";
        return 2;
    }
    const ostrel::LinkSecrets secrets(*code);
    std::cout << "code=" << secrets.code() << '\n'
              << "box_id=" << secrets.boxId() << '\n'
              << "box_auth=" << secrets.boxAuth() << '\n'
              << "auth_hash=" << secrets.authHash() << '\n'
              << "offer_key=" << ostrel::hexEncode(secrets.offerKey()) << '\n';
    return 0;
}

// New commands go here.
const Command kCommands[] = {
    {"link-derive", "CODE",
     "the values a link code gives: normalised code, box id, box auth, auth hash, offer key (hex)",
     1, 1, linkDerive},
};

int usage(std::ostream& out, int status) {
    out << "usage: ostrel-tool COMMAND [ARGS…]\n\ncommands:\n";
    for (const Command& command : kCommands)
        out << "  " << command.name << ' ' << command.usage << "\n      " << command.summary
            << '\n';
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage(std::cerr, 2);
    const std::string_view name = argv[1];
    if (name == "-h" || name == "--help" || name == "help") return usage(std::cout, 0);
    for (const Command& command : kCommands) {
        if (command.name != name) continue;
        const Args args(argv + 2, static_cast<std::size_t>(argc - 2));
        if (static_cast<int>(args.size()) < command.minArgs ||
            static_cast<int>(args.size()) > command.maxArgs) {
            std::cerr << "usage: ostrel-tool " << command.name << ' ' << command.usage << '\n';
            return 2;
        }
        try {
            return command.run(args);
        } catch (const std::exception& e) {
            std::cerr << "ostrel-tool " << command.name << ": " << e.what() << '\n';
            return 1;
        }
    }
    std::cerr << "ostrel-tool: unknown command " << name << "\n\n";
    return usage(std::cerr, 2);
}
