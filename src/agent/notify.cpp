#include "agent/notify.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "agent/attach.h"
#include "agent/client_frames.h"
#include "agent/session_meta.h"
#include "ostrel_core/bounded_json.h"
#include "ostrel_core/utf8.h"
#include "ostrel_core/frames.h"

namespace ostrel::agent {

namespace {

using Clock = std::chrono::steady_clock;

// What a hook reads of the tool's input, and how long it waits for it: the tools send a
// small JSON object and close their end at once.
constexpr std::size_t kMaxToolInput = 64 * 1024;
constexpr auto kInputTime = std::chrono::milliseconds(300);
// How long the daemon may take to read the notice.
constexpr int kDaemonTimeMs = 1000;

struct Tool {
    const char* key;
    const char* label;
};

constexpr Tool kTools[] = {
    {"claude", "Claude Code"}, {"codex", "Codex"},       {"gemini", "Gemini CLI"},
    {"antigravity", "Antigravity"}, {"cursor", "Cursor"}, {"opencode", "opencode"},
    {"aider", "Aider"},
};

std::string toolLabel(const std::string& key) {
    for (const Tool& tool : kTools)
        if (key == tool.key) return tool.label;
    return plainLabel(key, 32);
}

std::string field(const nlohmann::json& json, const char* key) {
    const auto it = json.find(key);
    return it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The event the tool's own input names: Claude Code and Gemini CLI "hook_event_name",
// Cursor "hook_event_name" in lower case, Codex "type".
std::string eventOf(const nlohmann::json& input) {
    const std::string name = field(input, "hook_event_name");
    if (name == "Notification") return "permission";
    if (name == "Stop" || name == "stop" || name == "AfterAgent" || name == "SubagentStop") return "finished";
    const std::string type = field(input, "type");
    if (type == "agent-turn-complete") return "finished";
    if (type == "approval-requested") return "permission";
    return {};
}

// Whether the tool hands its hook anything on standard input. Codex passes its JSON as the
// last argument and Aider passes nothing: their hooks may share the tool's own input, which
// is not ours to read.
bool readsInput(const std::vector<std::string>& args) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "--tool" && (args[i + 1] == "codex" || args[i + 1] == "aider")) return false;
    return true;
}

// Standard input when it is no terminal: at most kMaxToolInput bytes, for at most
// kInputTime. Input that is not all there by then is left unread. (No O_NONBLOCK: the flag
// would be shared with whoever else holds the same input.)
std::string readToolInput() {
    if (::isatty(0)) return {};
    std::string input;
    char buffer[8192];
    const auto deadline = Clock::now() + kInputTime;
    while (input.size() < kMaxToolInput) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        pollfd fd{0, POLLIN, 0};
        const int ready = ::poll(&fd, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        const ssize_t n = ::read(0, buffer, std::min(sizeof buffer, kMaxToolInput - input.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        input.append(buffer, static_cast<std::size_t>(n));
    }
    return input;
}

// Sends the notice and waits a moment for the daemon to take it (it closes the connection).
void sendNotice(const std::string& session, const std::string& text) {
    int fd = -1;
    try {
        fd = connectDaemon(false);
    } catch (const std::exception&) {
        return;
    }
    if (fd < 0) return;
    const Bytes frame = encodeJson(FrameType::hello, nlohmann::ordered_json{
                                                         {"v", 1}, {"session", "notice"}, {"id", session}, {"text", text}});
    if (writeAll(fd, reinterpret_cast<const char*>(frame.data()), frame.size())) {
        char buffer[4096];
        const auto deadline = Clock::now() + std::chrono::milliseconds(kDaemonTimeMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd poll{fd, POLLIN, 0};
            if (left <= 0 || ::poll(&poll, 1, static_cast<int>(left)) <= 0) break;
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
        }
    }
    ::close(fd);
}

}  // namespace

std::string noticeText(const std::vector<std::string>& args, std::string_view toolInput) {
    std::string tool, event, text;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--tool" && i + 1 < args.size()) tool = args[++i];
        else if (args[i] == "--event" && i + 1 < args.size()) event = args[++i];
        else if (!args[i].empty() && args[i][0] == '{') toolInput = args[i];  // Codex: its JSON
        else if (text.empty()) text = args[i];
    }
    std::string message;
    if (!toolInput.empty() && toolInput.size() <= kMaxToolInput) {
        if (const auto input = tryParseBoundedJson(toolInput); input && input->is_object()) {
            if (event.empty()) event = eventOf(*input);
            // Claude Code and Gemini CLI say what they ask for ("… permission to use Bash").
            message = field(*input, "message");
        }
    }
    if (text.empty() && !tool.empty()) {
        text = toolLabel(tool) + (event == "permission" ? " asks for permission" : " finished");
        if (event == "permission" && !message.empty()) text += ": " + message;
    }
    return trimWhitespace(plainLabel(text, kMaxNoticeText));
}

int runNotify(const std::vector<std::string>& args) {
    const char* session = std::getenv("OSTREL_SSH_SESSION");
    if (!session || !isSessionId(session)) return 0;
    try {
        const std::string text = noticeText(args, readsInput(args) ? readToolInput() : std::string());
        if (!text.empty()) sendNotice(session, text);
    } catch (const std::exception&) {
        // The tool goes on whatever became of the notice.
    }
    return 0;
}

}  // namespace ostrel::agent
