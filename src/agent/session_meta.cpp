/*
 * Turns session metadata into JSON and back, makes and recognises ids and names, and reads and
 * writes small files. metaFromJson applies the same id and name tests that the rest of the agent
 * uses, so a damaged or edited file is refused as a whole rather than loaded in part.
 */
#include "agent/session_meta.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "ostrel_core/bounded_json.h"

namespace ostrel::agent {

namespace {

constexpr std::size_t kMaxCwd = 4096;

bool isHexId(std::string_view text) {
    if (text.size() != 10) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace

std::string metaToJson(const SessionMeta& meta) {
    nlohmann::ordered_json json{{"id", meta.id},           {"name", meta.name},
                                {"cwd", meta.cwd},         {"created", meta.created},
                                {"last_active", meta.lastActive}, {"start", meta.start},
                                {"end", meta.end},         {"capacity", meta.capacity}};
    // Folder names may hold bytes that are not UTF-8; the replace handler swaps them for U+FFFD
    // where dump would otherwise throw.
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<SessionMeta> metaFromJson(std::string_view text) {
    const auto json = tryParseBoundedJson(text);
    if (!json || !json->is_object()) return std::nullopt;
    // at() throws when a field is missing, while value() falls back to its default; both throw on
    // a wrong type. So id, start, end and capacity are required and the rest may be absent.
    try {
        SessionMeta meta;
        meta.id = json->at("id").get<std::string>();
        meta.name = json->value("name", std::string());
        meta.cwd = json->value("cwd", std::string());
        meta.created = json->value("created", std::int64_t{0});
        meta.lastActive = json->value("last_active", std::int64_t{0});
        meta.start = json->at("start").get<std::uint64_t>();
        meta.end = json->at("end").get<std::uint64_t>();
        meta.capacity = json->at("capacity").get<std::uint64_t>();
        // start > end is ruled out before the subtraction, which is unsigned and would wrap. With
        // capacity 512, start 100 and end 612 pass; end 613 is refused.
        if (!isSessionId(meta.id) || (!meta.name.empty() && !isSessionName(meta.name)) ||
            meta.cwd.size() > kMaxCwd || meta.cwd.find('\0') != std::string::npos ||
            meta.start > meta.end || meta.capacity == 0 || meta.end - meta.start > meta.capacity)
            return std::nullopt;
        return meta;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

std::string newSessionId() {
    unsigned char bytes[5] = {};
    for (std::size_t got = 0; got < sizeof bytes;) {
        // getrandom may give fewer bytes or be interrupted by a signal, so the loop goes on until
        // all five are there.
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0) got += static_cast<std::size_t>(n);
    }
    char text[11];
    // %02x keeps leading zeros, so five bytes give exactly ten digits: 00 1f a0 07 ff becomes
    // "001fa007ff".
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x%02x", bytes[0], bytes[1], bytes[2],
                  bytes[3], bytes[4]);
    return text;
}

bool isSessionId(std::string_view text) {
    return isHexId(text);
}

bool isSessionName(std::string_view text) {
    // Refusing id-shaped names keeps the two apart: "deadbeef01" is an id, "deadbeef0" can be a
    // name. "/" is not allowed below either, which leaves it free to separate owner and id.
    if (text.empty() || text.size() > 32 || text.front() == '-' || isHexId(text)) return false;
    for (char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

bool writeFileAtomic(const std::string& path, std::string_view text, unsigned mode) {
    const std::string temp = path + ".tmp";
    // The file starts out private and gets a wider mode only through fchmod. O_NOFOLLOW refuses a
    // symbolic link waiting at the temporary name.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    // The umask does not narrow a mode asked for (a file's own mode, kept on rewrite).
    if (mode != 0600 && ::fchmod(fd, static_cast<mode_t>(mode & 07777)) != 0) {
        ::close(fd);
        ::unlink(temp.c_str());
        return false;
    }
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    // close can report a write error that came late, so its result counts too. The old file stays
    // untouched unless the rename succeeds.
    const bool ok = ::close(fd) == 0 && done == text.size();
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

std::optional<std::string> readSmallFile(const std::string& path, std::size_t max) {
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer. The type is then checked
    // on the open descriptor, so the file tested is the file read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string text(max, '\0');
    std::size_t size = 0;
    while (size < max) {
        const ssize_t n = ::read(fd, text.data() + size, max - size);
        if (n <= 0) break;
        size += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // A longer file is cut at `max` without notice.
    text.resize(size);
    return text;
}

}  // namespace ostrel::agent
