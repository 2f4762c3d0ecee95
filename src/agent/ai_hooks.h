#pragma once

// `ostrel-ssh hooks [install|uninstall]`: the hooks through which AI tools (Claude Code,
// Codex, Gemini CLI, Cursor, opencode, Aider) run `ostrel-ssh notify` when they finish or
// ask for permission. Each tool's own user-level setting is edited in place: a backup
// (<file>.ostrel-backup) is written once before the first change, only our entries are
// added or taken out, and a file that cannot be read with certainty is left alone.

#include <string>
#include <vector>

namespace ostrel::agent {

int runHooks(const std::vector<std::string>& args);

}  // namespace ostrel::agent
