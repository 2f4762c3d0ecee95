// The agent's reader of client frames: whatever a client sends, the frame parser gives
// frames or a FrameFormatError, and the hello and resize readers give values within their
// bounds or refuse with a ClientError.

#include <cstddef>
#include <cstdint>

#include "agent/client_frames.h"
#include "agent/session_meta.h"
#include "ostrel_core/frames.h"
#include "ostrel_core/utf8.h"

namespace {

// Unlike assert, the trap stays in builds with NDEBUG; it kills the process, which the fuzzer
// reports as a crash.
void check(bool condition) {
    if (!condition) __builtin_trap();
}

// Both caught errors are proper refusals. Another exception type escapes and counts as a finding;
// frames of other types are ignored.
void read(const ostrel::Frame& frame) {
    using ostrel::agent::Hello;
    try {
        if (frame.type() == ostrel::FrameType::hello) {
            const Hello hello = ostrel::agent::readHello(frame);
            check(!hello.session.empty() && hello.session.size() <= 100);
            check(hello.cols >= 1 && hello.cols <= ostrel::agent::kMaxTerminalSide);
            check(hello.rows >= 1 && hello.rows <= ostrel::agent::kMaxTerminalSide);
            check(hello.name.empty() || ostrel::agent::isSessionName(hello.name));
            check(hello.cmd.size() <= ostrel::agent::kMaxCommand && hello.cwd.size() <= ostrel::agent::kMaxPath);
            check(hello.cmd.find('\0') == std::string::npos && hello.cwd.find('\0') == std::string::npos);
            // A code point takes up to four bytes in UTF-8, hence four times the label limit.
            check(ostrel::isValidUtf8(hello.device) && hello.device.size() <= 4 * ostrel::agent::kMaxDeviceLabel);
            // Without the cast, a signed char would make bytes from 0x80 up negative, and valid
            // non-ASCII labels would fail.
            for (char c : hello.device) check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
            check(hello.term.size() >= 1 && hello.term.size() <= 64);
            check(hello.user.size() <= 33 && hello.ctl.size() <= 32 && hello.kill.size() <= 100);
            check(hello.seed.empty() || (hello.seed.size() == 32 &&
                                         hello.seed.find_first_not_of("0123456789abcdef") == std::string::npos));
        } else if (frame.type() == ostrel::FrameType::resize) {
            if (const auto size = ostrel::agent::readResize(frame))
                check(size->first >= 1 && size->first <= ostrel::agent::kMaxTerminalSide &&
                      size->second >= 1 && size->second <= ostrel::agent::kMaxTerminalSide);
        }
    } catch (const ostrel::agent::ClientError&) {
    } catch (const ostrel::FrameFormatError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The first byte picks the chunk size the stream arrives in, as reads from a socket.
    const std::size_t chunk = 1 + data[0] % 64;
    // The chunk is 1 to 64 bytes, never 0, so the loop below moves on: a first byte of 70 gives 1
    // + 70 % 64 = 7.
    const ostrel::ByteView input(data + 1, size - 1);
    ostrel::FrameParser parser;
    // A format error from the parser leaves the loop, so it is not fed again after throwing.
    // Errors from the frame readers are caught inside read(), and the next frame follows.
    try {
        for (std::size_t at = 0; at < input.size(); at += chunk) {
            for (const ostrel::Frame& frame : parser.add(input.subspan(at, std::min(chunk, input.size() - at))))
                read(frame);
            // Between chunks the parser may hold back at most one unfinished frame, so a client
            // cannot make it buffer without limit.
            check(parser.pendingBytes() <= ostrel::kFrameHeaderSize + ostrel::kMaxFramePayload);
        }
    } catch (const ostrel::FrameFormatError&) {
    }
    return 0;
}
