// The agent's config reader and its reader of the session files it keeps: any text gives
// settings within their bounds, or a session record whose values fit together, or nothing.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "agent/agent_config.h"
#include "agent/session_meta.h"

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const ostrel::agent::AgentConfig config = ostrel::agent::parseConfig(text);
    check(config.historySize >= ostrel::agent::kMinHistorySize &&
          config.historySize <= ostrel::agent::kMaxHistorySize);
    if (const auto meta = ostrel::agent::metaFromJson(text)) {
        check(ostrel::agent::isSessionId(meta->id));
        check(meta->name.empty() || ostrel::agent::isSessionName(meta->name));
        check(meta->start <= meta->end && meta->end - meta->start <= meta->capacity);
    }
    return 0;
}
