#pragma once

// What the daemon keeps about a session next to its history file (meta.json in the
// session's folder), so that a restarted daemon finds its sessions again.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::agent {

struct SessionMeta {
    std::string id;
    std::string name;
    std::string cwd;  // where a resumed shell starts: the shell's last known folder
    std::int64_t created = 0;
    std::int64_t lastActive = 0;
    std::uint64_t start = 0;  // the history kept: [start, end)
    std::uint64_t end = 0;
    std::uint64_t capacity = 0;
};

std::string metaToJson(const SessionMeta& meta);
// nullopt when the text is not a meta file of ours (or its values are out of range).
std::optional<SessionMeta> metaFromJson(std::string_view text);

// Session ids: ten lower-case hexadecimal digits (which no session name may be).
std::string newSessionId();
bool isSessionId(std::string_view text);
// A session name: 1 to 32 letters, digits, ".", "_" or "-", not starting with "-", and not
// a session id.
bool isSessionName(std::string_view text);

// Writes `text` to `path` through a temporary file and a rename, with `mode`.
bool writeFileAtomic(const std::string& path, std::string_view text, unsigned mode = 0600);
// At most `max` bytes of a regular file; nullopt when it cannot be read.
std::optional<std::string> readSmallFile(const std::string& path, std::size_t max);

}  // namespace ostrel::agent
