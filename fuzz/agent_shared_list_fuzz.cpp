// What another user's daemon answers when asked which sessions it shares: whatever it sends,
// the list takes at most 100 entries, each named by the owner we asked (never by the answer)
// with a proper session id, a proper name or none, and plain text only.

#include <cstddef>
#include <cstdint>

#include "agent/client_frames.h"
#include "agent/session_meta.h"
#include "agent/session_route.h"
#include "ostrel_core/frames.h"

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

bool plain(const std::string& text) {
    return ostrel::agent::plainLabel(text, 1000) == text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > ostrel::kMaxFramePayload) return 0;
    const ostrel::Frame answer(ostrel::FrameType::sessions, ostrel::Bytes(data, data + size));
    const std::string owner = "alice";
    try {
        const nlohmann::json list = ostrel::agent::sharedEntries(answer, owner);
        check(list.is_array() && list.size() <= 100);
        for (const auto& entry : list) {
            const std::string id = entry.at("id").get<std::string>();
            check(id.rfind(owner + "/", 0) == 0 && ostrel::agent::isSessionId(id.substr(owner.size() + 1)));
            check(entry.at("owner").get<std::string>() == owner);
            const std::string name = entry.at("name").get<std::string>();
            check(name.empty() || ostrel::agent::isSessionName(name));
            if (entry.contains("fg")) check(plain(entry.at("fg").get<std::string>()));
            if (entry.contains("mode")) check(entry.at("mode") == "view");
        }
    } catch (const ostrel::FrameFormatError&) {
    }
    return 0;
}
