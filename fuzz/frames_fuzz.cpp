// Whatever the server sends, the frame parser and the frame readers give frames or a
// FrameFormatError, and the UTF-8 decoder gives valid text whatever way the bytes are cut.

#include <cstddef>
#include <cstdint>
#include <string>

#include "ostrel_core/frames.h"

namespace {

bool validUtf8(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (length == 0 || i + length > text.size()) return false;
        for (std::size_t j = 1; j < length; ++j)
            if ((static_cast<unsigned char>(text[i + j]) & 0xC0) != 0x80) return false;
        i += length;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The first byte picks the chunk size the stream arrives in.
    const std::size_t chunk = 1 + data[0] % 64;
    const ostrel::ByteView input(data + 1, size - 1);

    ostrel::FrameParser parser;
    try {
        for (std::size_t at = 0; at < input.size(); at += chunk) {
            for (const ostrel::Frame& frame : parser.add(input.subspan(at, std::min(chunk, input.size() - at)))) {
                if (frame.payload().size() > ostrel::kMaxFramePayload) __builtin_trap();
                try {
                    const auto d = frame.data();
                    if (d.bytes.size() + 8 != frame.payload().size()) __builtin_trap();
                } catch (const ostrel::FrameFormatError&) {
                }
                try {
                    frame.json().dump();
                } catch (const ostrel::FrameFormatError&) {
                }
                try {
                    frame.jsonList().dump();
                } catch (const ostrel::FrameFormatError&) {
                }
            }
        }
    } catch (const ostrel::FrameFormatError&) {
    }

    std::string whole, pieces;
    ostrel::Utf8Stream once([&](std::string_view text) { whole += text; });
    once.add(input);
    ostrel::Utf8Stream cut([&](std::string_view text) { pieces += text; });
    for (std::size_t at = 0; at < input.size(); at += chunk) cut.add(input.subspan(at, std::min(chunk, input.size() - at)));
    // Cut or not, the same text (what waits at the end is a started character).
    if (whole != pieces || once.pendingBytes() != cut.pendingBytes()) __builtin_trap();
    if (!validUtf8(whole)) __builtin_trap();
    return 0;
}
