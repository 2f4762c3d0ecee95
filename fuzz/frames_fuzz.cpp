// Whatever the server sends, the frame parser and the frame readers give frames or a
// FrameFormatError, and the UTF-8 decoder gives valid text whatever way the bytes are cut.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ostrel_core/bounded_json.h"
#include "ostrel_core/frames.h"

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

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

// A JSON value the readers give stays within the peer limits. Walked with a list of its own
// rather than by recursion, so that a value past the limits is reported, not a stack overflow.
void checkWithinLimits(const nlohmann::json& root) {
    std::vector<std::pair<const nlohmann::json*, std::size_t>> open{{&root, 1}};
    while (!open.empty()) {
        const auto [value, depth] = open.back();
        open.pop_back();
        if (!value->is_structured()) continue;
        check(depth <= ostrel::kPeerJsonLimits.maxDepth);
        check(value->size() <= (value->is_object() ? ostrel::kPeerJsonLimits.maxObjectMembers
                                                   : ostrel::kPeerJsonLimits.maxArrayItems));
        for (const auto& item : *value) open.emplace_back(&item, depth + 1);
    }
}

// Each frame is read once, by the reader the client uses for its type.
void read(const ostrel::Frame& frame) {
    check(frame.payload().size() <= ostrel::kMaxFramePayload);
    try {
        switch (frame.type()) {
            case ostrel::FrameType::output:
            case ostrel::FrameType::snapshot:
                check(frame.data().bytes.size() + 8 == frame.payload().size());
                break;
            case ostrel::FrameType::sessions: {
                const nlohmann::json list = frame.jsonList();
                check(list.is_array());
                checkWithinLimits(list);
                break;
            }
            default: {
                const nlohmann::json object = frame.json();
                check(object.is_object());
                checkWithinLimits(object);
                break;
            }
        }
    } catch (const ostrel::FrameFormatError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The first byte picks the chunk size the stream arrives in.
    const std::size_t chunk = 1 + data[0] % 64;
    const ostrel::ByteView input(data + 1, size - 1);

    ostrel::FrameParser parser;
    try {
        for (std::size_t at = 0; at < input.size(); at += chunk)
            for (const ostrel::Frame& frame : parser.add(input.subspan(at, std::min(chunk, input.size() - at))))
                read(frame);
    } catch (const ostrel::FrameFormatError&) {
    }

    std::string whole, pieces;
    ostrel::Utf8Stream once([&](std::string_view text) { whole += text; });
    once.add(input);
    ostrel::Utf8Stream cut([&](std::string_view text) { pieces += text; });
    for (std::size_t at = 0; at < input.size(); at += chunk) cut.add(input.subspan(at, std::min(chunk, input.size() - at)));
    // Cut or not, the same text (what waits at the end is a started character).
    check(whole == pieces && once.pendingBytes() == cut.pendingBytes());
    check(validUtf8(whole));
    return 0;
}
