/*
 * Turns the parsed JSON of a session list into checked values. sessionsFromJson hands each array
 * element to fromJson, drops the entries not worth showing and sorts the rest. The small readers
 * treat a missing or null member as its default and throw JsonFormatError for a wrong type, so one
 * malformed entry fails the whole list. Shown text goes through plainServerText; the id does not,
 * because it must match what the agent sent.
 */
#include "core/agent_sessions/agent_session_info.h"

#include <algorithm>

#include "core/errors/errors.h"

namespace ostrel {

namespace {

// A session list is small; a longer one from a hostile server is cut here.
constexpr std::size_t kMaxListEntries = 1000;
// Applies to shares and devices separately; entries past it are dropped without being checked.
constexpr std::size_t kMaxSubEntries = 100;
// Counted in UTF-16 units, as QString::size() does, not in characters.
constexpr qsizetype kMaxTextLength = 256;

// Tab and line feed lie below 0x20, so they are hidden too; 0x7f to 0x9f covers DEL and the C1
// controls.
bool isHidden(char32_t c) {
    if (c < 0x20 || (c >= 0x7f && c < 0xa0)) return true;
    // Marks and embeddings, overrides and isolates that reorder what follows them.
    return c == 0x061c || c == 0x200e || c == 0x200f || (c >= 0x202a && c <= 0x202e) ||
           (c >= 0x2066 && c <= 0x2069);
}

QString serverText(const ParsedJson& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return {};
    if (!it->is_string()) throw JsonFormatError(QStringLiteral("session \"%1\" is not text").arg(QLatin1String(key)));
    return plainServerText(fromStd(it->get<std::string>()));
}

bool flag(const ParsedJson& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return false;
    if (!it->is_boolean()) throw JsonFormatError(QStringLiteral("session \"%1\" is not a boolean").arg(QLatin1String(key)));
    return it->get<bool>();
}

// The result points into `object`, so it is valid only while that JSON lives unchanged. Null means
// missing or null, which callers take as an empty list.
const ParsedJson* arrayMember(const ParsedJson& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    if (!it->is_array()) throw JsonFormatError(QStringLiteral("session \"%1\" is not a list").arg(QLatin1String(key)));
    return &*it;
}

// A device label that is not text is shown as the JSON it is (bounded by the frame).
QString anyAsText(const ParsedJson& value) {
    if (value.is_string()) return plainServerText(fromStd(value.get<std::string>()));
    // The replace handler puts a substitute character for invalid UTF-8, where the default one
    // would throw. A label given as the number 7 comes out as "7".
    return plainServerText(fromStd(value.dump(-1, ' ', false, ParsedJson::error_handler_t::replace)));
}

}  // namespace

QString plainServerText(const QString& text) {
    QString out;
    out.reserve(std::min(text.size(), kMaxTextLength));
    // Going by code points keeps a surrogate pair whole, so it is neither tested nor cut in
    // halves.
    for (const char32_t c : text.toUcs4()) {
        if (isHidden(c)) continue;
        out += QString::fromUcs4(&c, 1);
        // Tested after appending, so a pair at the limit stays complete: 255 units plus an emoji
        // of two give 257.
        if (out.size() >= kMaxTextLength) break;
    }
    return out;
}

AgentSessionInfo AgentSessionInfo::fromJson(const ParsedJson& object) {
    if (!object.is_object()) throw JsonFormatError(QStringLiteral("session entry is not an object"));
    AgentSessionInfo info;
    auto id = object.find("id");
    if (id == object.end() || !id->is_string()) throw JsonFormatError(QStringLiteral("session without an id"));
    // The id goes back to the agent as it came; it is shown cleaned.
    info.id = fromStd(id->get<std::string>());
    info.name = serverText(object, "name");
    info.fg = serverText(object, "fg");
    (void)serverText(object, "title");  // checked, not kept
    auto last = object.find("last_active");
    // Stays 0, the epoch, when the agent gives no time; such sessions sort last.
    qint64 seconds = 0;
    if (last != object.end() && !last->is_null()) {
        if (!last->is_number()) throw JsonFormatError(QStringLiteral("session \"last_active\" is not a number"));
        // Read as a double because the number may have a fraction, which the cast cuts off:
        // 1700000000.9 becomes 1700000000. A negative time becomes 0.
        const double value = last->get<double>();
        // Dates beyond year 9999 are nonsense; clamp instead of overflowing.
        seconds = static_cast<qint64>(std::clamp(value, 0.0, 253402300799.0));
    }
    info.lastActive = QDateTime::fromSecsSinceEpoch(seconds);
    info.alive = flag(object, "alive");
    info.interrupted = flag(object, "interrupted");
    // Left unset rather than empty when missing, because isOwn() asks only whether an owner is
    // present.
    if (auto owner = object.find("owner"); owner != object.end() && !owner->is_null()) {
        if (!owner->is_string()) throw JsonFormatError(QStringLiteral("session \"owner\" is not text"));
        info.owner = plainServerText(fromStd(owner->get<std::string>()));
    }
    if (auto mode = object.find("mode"); mode != object.end() && mode->is_string())
        info.view = mode->get<std::string>() == "view";
    info.handover = flag(object, "handover");
    if (const ParsedJson* shares = arrayMember(object, "shares")) {
        for (const ParsedJson& share : *shares) {
            if (static_cast<std::size_t>(info.shares.size()) >= kMaxSubEntries) break;
            if (!share.is_object()) throw JsonFormatError(QStringLiteral("session share is not an object"));
            QString entry = serverText(share, "user");
            if (flag(share, "view")) entry += QStringLiteral(" (👁)");
            info.shares.append(entry);
        }
    }
    if (const ParsedJson* devices = arrayMember(object, "devices")) {
        for (const ParsedJson& device : *devices) {
            if (static_cast<std::size_t>(info.devices.size()) >= kMaxSubEntries) break;
            info.devices.append(anyAsText(device));
        }
    }
    return info;
}

std::vector<AgentSessionInfo> sessionsFromJson(const ParsedJson& array, const std::optional<QString>& skip) {
    if (!array.is_array()) throw JsonFormatError(QStringLiteral("session list is not a list"));
    std::vector<AgentSessionInfo> list;
    for (const ParsedJson& object : array) {
        // Counts the entries kept, not those read, and cuts in the agent's order because sorting
        // comes later.
        if (list.size() >= kMaxListEntries) break;
        AgentSessionInfo info = AgentSessionInfo::fromJson(object);
        // The filters run after fromJson, so an entry that would be left out still throws when
        // malformed.
        if (!(info.alive || info.interrupted || info.handover)) continue;
        if (skip && info.id == *skip) continue;
        list.push_back(std::move(info));
    }
    // Stable, so sessions with the same second keep the agent's order and do not swap places
    // between refreshes.
    std::stable_sort(list.begin(), list.end(), [](const AgentSessionInfo& a, const AgentSessionInfo& b) {
        return a.lastActive > b.lastActive;
    });
    return list;
}

// A session listed as interrupted but not alive counts as gone, and an empty list gives false.
bool handoverPending(const std::vector<AgentSessionInfo>& list, const QString& id) {
    return std::any_of(list.begin(), list.end(),
                       [&](const AgentSessionInfo& info) { return info.id == id && info.alive; });
}

}  // namespace ostrel
