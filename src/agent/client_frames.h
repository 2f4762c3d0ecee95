#pragma once

// What the daemon reads from a client: every frame comes from outside the daemon, so each
// value is checked and bounded here before anything acts on it.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "ostrel_core/frames.h"

namespace ostrel::agent {

// A request the daemon refuses; the message goes back in an error frame.
class ClientError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr std::size_t kMaxCommand = 64 * 1024;
inline constexpr std::size_t kMaxPath = 4096;
inline constexpr std::size_t kMaxDeviceLabel = 64;  // code points
inline constexpr std::size_t kMaxNoticeText = 200;  // code points
inline constexpr std::uint16_t kMaxTerminalSide = 1000;

struct Hello {
    enum class Kind { attach, list, kill, control, notice };
    Kind kind = Kind::attach;
    std::string session = "new";  // attach, control and notice: the session id, or "new"
    bool take = false;
    std::uint64_t offset = 0;
    std::uint16_t cols = 80;
    std::uint16_t rows = 24;
    std::string term = "xterm-256color";
    std::string name;  // a new session's name (empty: none)
    std::string cwd;   // a new session's folder (empty: home)
    bool mkdir = false;
    std::string cmd;     // a new session's command (empty: a login shell)
    std::string device;  // the client's device label, as plain text
    std::string kill;    // kill: the session to end
    std::string ctl;     // control: "share", "unshare", "handover", …
    std::string user;    // control: the other user
    bool view = false;   // control: view only; attach: watch only (no input, size or resume)
    std::string seed;    // new: the token of a handed-over history to start with
    std::string text;    // notice: what the session's devices show, as plain text
};

// The hello frame's payload. Throws ClientError (or FrameFormatError for a payload that is
// no JSON object within the peer limits).
Hello readHello(const Frame& frame);
// A resize frame's (cols, rows), each within 1..kMaxTerminalSide; nullopt when malformed.
std::optional<std::pair<std::uint16_t, std::uint16_t>> readResize(const Frame& frame);
// Printable text of at most `maxCodePoints`: control characters and invalid UTF-8 dropped.
std::string plainLabel(std::string_view text, std::size_t maxCodePoints);

}  // namespace ostrel::agent
