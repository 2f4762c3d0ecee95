/*
 * Turns the JSON and bytes a client sends into bounded values. readHello settles the kind of
 * request first, testing the reserved session words before the ctl key, and returns once the
 * fields of that kind are read; what remains is an attach or a new session. Fields that name or
 * start something are refused with ClientError when malformed, while sizes, flags and the terminal
 * name fall back to defaults. readResize works on four raw bytes without JSON.
 */
#include "agent/client_frames.h"

#include <algorithm>

#include "agent/session_meta.h"
#include "ostrel_core/utf8.h"

namespace ostrel::agent {

namespace {

using Json = nlohmann::json;

// The string at `key`; nullopt when absent or not a string.
std::optional<std::string> text(const Json& json, const char* key) {
    const auto it = json.find(key);
    if (it == json.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Only a JSON true counts: 1, "true" and null read as false.
bool flag(const Json& json, const char* key) {
    const auto it = json.find(key);
    return it != json.end() && it->is_boolean() && it->get<bool>();
}

// Too small falls back, too large is clamped: with a fallback of 80, 0 gives 80 and 5000 gives
// 1000. The clamp comes before the cast, which would otherwise wrap 65537 to 1.
std::uint16_t side(const Json& json, const char* key, std::uint16_t fallback) {
    const auto it = json.find(key);
    if (it == json.end() || !it->is_number_integer()) return fallback;
    const std::int64_t value = it->get<std::int64_t>();
    if (value < 1) return fallback;
    return static_cast<std::uint16_t>(std::min<std::int64_t>(value, kMaxTerminalSide));
}

bool isTermName(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '_' || c == '-' || c == '+';
    });
}

bool isUserName(std::string_view name) {
    if (name.empty() || name.size() > 33) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        const bool other = (c >= '0' && c <= '9') || c == '.' || c == '-';
        // The first character must be a letter or underscore, so no name can start with a dash
        // like an option. A dollar sign passes only at the end: pc$ is accepted, p$c is not.
        if (i == 0 ? !letter : !(letter || other || (c == '$' && i + 1 == name.size())))
            return false;
    }
    return true;
}

}  // namespace

std::string plainLabel(std::string_view input, std::size_t maxCodePoints) {
    std::string out;
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < input.size() && count < maxCodePoints;) {
        // The loop has no step of its own: nextCodePoint must move pos on, even over invalid
        // bytes. Dropped characters do not count, so a limit of 2 turns a, tab, b, c into ab.
        const auto cp = nextCodePoint(input, pos);
        if (!cp || *cp < 0x20 || (*cp >= 0x7F && *cp < 0xA0)) continue;
        // Bidi controls reorder what is shown around them.
        if ((*cp >= 0x202A && *cp <= 0x202E) || (*cp >= 0x2066 && *cp <= 0x2069) ||
            *cp == 0x200E || *cp == 0x200F || *cp == 0x061C)
            continue;
        appendUtf8(out, *cp);
        ++count;
    }
    return out;
}

Hello readHello(const Frame& frame) {
    const Json json = frame.json();
    Hello hello;
    // No session key means "new", but a value that is not a string is refused instead of starting
    // a session by mistake.
    if (json.contains("session")) {
        const auto session = text(json, "session");
        if (!session || session->empty() || session->size() > 100)
            throw ClientError("invalid session id");
        hello.session = *session;
    }
    if (const auto device = text(json, "device")) hello.device = plainLabel(*device, kMaxDeviceLabel);

    if (hello.session == "list") {
        hello.kind = Hello::Kind::list;
        return hello;
    }
    if (hello.session == "kill") {
        hello.kind = Hello::Kind::kill;
        hello.kill = text(json, "kill").value_or("");
        if (hello.kill.size() > 100) throw ClientError("invalid session id");
        return hello;
    }
    if (hello.session == "notice") {
        // From `ostrel-ssh notify`, for the devices attached to a session of this user.
        hello.kind = Hello::Kind::notice;
        const auto id = text(json, "id");
        if (!id || !isSessionId(*id)) throw ClientError("invalid session id");
        hello.session = *id;
        // Trimmed after the control characters are gone, so a text of only spaces and line breaks
        // ends up empty and is refused below.
        hello.text = trimWhitespace(plainLabel(text(json, "text").value_or(""), kMaxNoticeText));
        if (hello.text.empty()) throw ClientError("empty notice");
        return hello;
    }
    if (json.contains("ctl")) {
        hello.kind = Hello::Kind::control;
        const auto ctl = text(json, "ctl");
        if (!ctl || ctl->size() > 32) throw ClientError("unknown control request");
        hello.ctl = *ctl;
        if (const auto user = text(json, "user")) {
            if (!isUserName(*user)) throw ClientError("not a valid user name");
            hello.user = *user;
        }
        hello.view = flag(json, "view");
        return hello;
    }

    hello.take = flag(json, "take");
    hello.view = flag(json, "view");
    if (const auto it = json.find("offset"); it != json.end() && it->is_number_unsigned())
        hello.offset = it->get<std::uint64_t>();
    hello.cols = side(json, "cols", 80);
    hello.rows = side(json, "rows", 24);
    if (const auto term = text(json, "term"); term && isTermName(*term)) hello.term = *term;
    // What follows describes a session to be created and is ignored when attaching to an existing
    // one.
    if (hello.session != "new") return hello;

    if (const auto name = text(json, "name"); name && !name->empty()) {
        if (!isSessionName(*name)) throw ClientError("invalid session name");
        hello.name = *name;
    }
    if (const auto cwd = text(json, "cwd")) {
        // JSON can carry an escaped NUL, and a C call would stop at it and use a shorter path.
        if (cwd->size() > kMaxPath || cwd->find('\0') != std::string::npos)
            throw ClientError("invalid folder");
        hello.cwd = *cwd;
    }
    hello.mkdir = flag(json, "mkdir");
    if (const auto seed = text(json, "seed")) {
        const bool token = seed->size() == 32 && seed->find_first_not_of("0123456789abcdef") == std::string::npos;
        if (!token) throw ClientError("invalid history");
        hello.seed = *seed;
    }
    if (const auto cmd = text(json, "cmd")) {
        if (cmd->size() > kMaxCommand || cmd->find('\0') != std::string::npos)
            throw ClientError("invalid command");
        hello.cmd = *cmd;
    }
    return hello;
}

std::optional<std::pair<std::uint16_t, std::uint16_t>> readResize(const Frame& frame) {
    const Bytes& p = frame.payload();
    if (p.size() != 4) return std::nullopt;
    // Big-endian pairs: 00 50 00 18 is 80 by 24. A zero side rejects the frame, a side above the
    // limit is clamped.
    const auto cols = static_cast<std::uint16_t>((p[0] << 8) | p[1]);
    const auto rows = static_cast<std::uint16_t>((p[2] << 8) | p[3]);
    if (cols == 0 || rows == 0) return std::nullopt;
    return std::pair{std::min(cols, kMaxTerminalSide), std::min(rows, kMaxTerminalSide)};
}

}  // namespace ostrel::agent
