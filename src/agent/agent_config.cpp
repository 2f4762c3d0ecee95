/*
 * Turns the agent's config file into an AgentConfig, starting from the defaults and letting
 * recognised lines overwrite single fields. loadConfig reads a bounded amount of the file and
 * hands it to parseConfig, which cuts it into lines, keys and values. Keywords and sizes are
 * compared in lower case, while URLs, paths and keys are taken from the untouched text. Nothing is
 * reported: an unusable switch or size leaves the field as it was, and a file that cannot be
 * opened gives the defaults.
 */
#include "agent/agent_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <optional>

#include "agent/agent_paths.h"

namespace ostrel::agent {

namespace {

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    // Lines are split at '\n' only, so the '\r' of a CRLF file has to go here or "off\r" would
    // match no switch.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

std::string lower(std::string_view text) {
    std::string out(text);
    // std::tolower is undefined for negative values, which a plain char above 0x7F can be.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// "16M", "65536", "1g": a size in bytes, or 0 when it is not one.
std::uint64_t parseSize(std::string_view text) {
    std::uint64_t value = 0;
    std::size_t at = 0;
    // Past the largest size the exact value does not matter: it is capped.
    for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at)
        value = std::min(value * 10 + static_cast<std::uint64_t>(text[at] - '0'), kMaxHistorySize + 1);
    // Text without leading digits gives 0, and so does a plain "0"; the caller then keeps the size
    // it has.
    if (at == 0) return 0;
    const std::string unit = lower(trim(text.substr(at)));
    int shift = 0;
    if (unit == "k" || unit == "kb" || unit == "kib") shift = 10;
    else if (unit == "m" || unit == "mb" || unit == "mib") shift = 20;
    else if (unit == "g" || unit == "gb" || unit == "gib") shift = 30;
    else if (!unit.empty()) return 0;
    // Comparing before shifting keeps the result bounded: "16m" has 16 <= 1024 and gives 16777216,
    // while "2g" has 2 > 1 and gives one past the maximum, which the caller clamps to 1 GiB.
    if (value > (kMaxHistorySize >> shift)) return kMaxHistorySize + 1;
    return value << shift;
}

// "off"/"on" and their usual spellings; nullopt for anything else (the setting stays).
std::optional<bool> switchValue(const std::string& value) {
    if (value == "off" || value == "no" || value == "false" || value == "0") return false;
    if (value == "on" || value == "yes" || value == "true" || value == "1") return true;
    return std::nullopt;
}

}  // namespace

AgentConfig parseConfig(std::string_view text) {
    AgentConfig config;
    text = text.substr(0, kMaxConfigBytes);
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // npos + 1 would wrap to 0 and parse a last line without '\n' forever.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (const std::size_t hash = line.find('#'); hash != std::string_view::npos)
            line = line.substr(0, hash);
        // Only the first '=' splits, so Base64 padding stays in the value.
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string key = lower(trim(line.substr(0, equals)));
        const std::string_view raw = trim(line.substr(equals + 1));
        const std::string value = lower(raw);
        if (key == "history") {
            config.history = switchValue(value).value_or(config.history);
        } else if (key == "auto_update") {
            config.autoUpdate = switchValue(value).value_or(config.autoUpdate);
        } else if (key == "update_key") {
            // Repeated lines add up here, whereas for the other settings the last usable one wins.
            if (!raw.empty() && config.updateKeys.size() < kMaxUpdateKeys) config.updateKeys.emplace_back(raw);
        } else if (key == "history_size") {
            const std::uint64_t size = parseSize(value);
            if (size != 0) config.historySize = std::clamp(size, kMinHistorySize, kMaxHistorySize);
        } else if (key == "relay" && !raw.empty()) {
            config.relayUrl = raw;
        } else if (key == "relay_ca") {
            config.relayCaFile = raw;
        } else if (key == "download" && !raw.empty()) {
            config.downloadBase = raw;
        } else if (key == "download_ca") {
            config.downloadCaFile = raw;
        }
    }
    return config;
}

AgentConfig loadConfig() {
    // Non-blocking, and only a regular file: a FIFO or device there must not hang the agent.
    const int fd = ::open(configFile().c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return {};
    // Checked on the open descriptor, so the file tested is the file read.
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return {};
    }
    std::string text(kMaxConfigBytes, '\0');
    std::size_t size = 0;
    while (size < text.size()) {
        const ssize_t n = ::read(fd, text.data() + size, text.size() - size);
        // End of file and a read error both stop here, and what arrived so far is parsed.
        if (n <= 0) break;
        size += static_cast<std::size_t>(n);
    }
    ::close(fd);
    text.resize(size);
    return parseConfig(text);
}

}  // namespace ostrel::agent
