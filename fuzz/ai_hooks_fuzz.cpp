// The edits of the AI tools' configuration files and the notice text of `ostrel-ssh notify`:
// any text is either left alone or edited so that a second install changes nothing and
// uninstall gives the user's text back; a notice is plain and short whatever the tool sent.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "agent/client_frames.h"
#include "agent/hook_edits.h"
#include "agent/notify.h"
#include "ostrel_core/utf8.h"

namespace {

using namespace ostrel::agent;

void check(bool condition) {
    if (!condition) __builtin_trap();
}

// The text as the line edits give it back: every line ended (a byte order mark is no line).
std::string ended(std::string_view text) {
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    if (text.substr(0, bom.size()) == bom) return std::string(bom) + ended(text.substr(bom.size()));
    std::string out(text);
    if (!out.empty() && out.back() != '\n') out += '\n';
    return out;
}

template <typename Edit>
void roundTrip(std::string_view text, Edit edit, bool lineBased) {
    const HookEdit install = edit(text, true);
    if (!install.text) return;
    const HookEdit again = edit(*install.text, true);
    check(again.state == HookState::installed && !again.text);
    const HookEdit removed = edit(*install.text, false);
    check(removed.text.has_value());
    if (lineBased && install.state == HookState::absent) check(*removed.text == ended(text));
    check(!edit(*removed.text, false).text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    roundTrip(text, [](std::string_view t, bool install) {
        return editJsonHooks(t, JsonLayout::grouped, {{"Stop", "", "ostrel-ssh notify --tool claude --event finished"},
                                                      {"Notification", "permission_prompt", "ostrel-ssh notify --tool claude --event permission"}},
                             install);
    }, false);
    roundTrip(text, [](std::string_view t, bool install) {
        return editJsonHooks(t, JsonLayout::flat, {{"stop", "", "ostrel-ssh notify --tool cursor --event finished"}}, install);
    }, false);
    roundTrip(text, [](std::string_view t, bool install) {
        return editCodexNotify(t, {"/usr/bin/ostrel-ssh", "notify", "--tool", "codex"}, install);
    }, true);
    roundTrip(text, [](std::string_view t, bool install) {
        return editAiderNotify(t, "ostrel-ssh notify --tool aider --event finished", install);
    }, true);

    const std::string notice = noticeText({"--tool", "claude"}, text);
    std::size_t codePoints = 0;
    for (std::size_t pos = 0; pos < notice.size(); ++codePoints) {
        const auto cp = ostrel::nextCodePoint(notice, pos);
        check(cp && *cp >= 0x20 && !(*cp >= 0x7F && *cp < 0xA0));
    }
    check(codePoints <= kMaxNoticeText);
    return 0;
}
