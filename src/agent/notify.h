#pragma once

// `ostrel-ssh notify`: run by an AI tool's hook inside one of our sessions, it has the
// devices attached to that session show a short notice ("Claude Code finished"). A hook
// must never get in the tool's way: it always exits with status 0, quickly, and does
// nothing outside a session.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::agent {

// The notice's text from the command line and what the tool handed the hook (its JSON on
// standard input, or for Codex as the last argument): plain, at most kMaxNoticeText code
// points; empty when there is nothing to say.
std::string noticeText(const std::vector<std::string>& args, std::string_view toolInput);

int runNotify(const std::vector<std::string>& args);

}  // namespace ostrel::agent
