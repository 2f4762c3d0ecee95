/*
 * Builds length-prefixed frames from typed values and cuts a received byte stream back into
 * frames. The other encoders end in encodeFrame, which writes the header and enforces the size
 * limit. On the way in, FrameParser::add collects chunks until a frame is complete; the Frame
 * accessors interpret a payload only when asked, so malformed JSON surfaces there and not in the
 * parser. Utf8Stream stands apart and turns raw chunks into whole characters. Both stream classes
 * carry unfinished input between calls, so chunks must be added in arrival order.
 */
#include "ostrel_core/frames.h"

#include <array>
#include <cstring>

#include "ostrel_core/bounded_json.h"

namespace ostrel {

namespace {

// Indexed by type value minus one, so the order must match FrameType. The array's size is also the
// upper bound in frameTypeFromByte, so a new type needs an entry here too.
constexpr std::array<std::string_view, 16> kNames = {
    "hello", "welcome", "output", "snapshot", "input", "resize", "ack",     "sessions",
    "exit",  "ping",    "pong",   "error",    "fg",    "notice", "history", "state"};

std::uint32_t readU32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

nlohmann::json parsePayload(const Bytes& payload) {
    if (payload.size() > kMaxJsonFramePayload) throw FrameFormatError("JSON frame too large");
    try {
        return parseBoundedJson(
            std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
    } catch (const BoundedJsonError& e) {
        // Rethrown as FrameFormatError so that callers of json and jsonList meet one exception
        // type, for unreadable JSON as for a wrong shape.
        throw FrameFormatError(std::string("frame payload: ") + e.what());
    }
}

}  // namespace

std::string_view frameTypeName(FrameType type) {
    // A value of 0 wraps round to the largest size_t, so it fails the range check just as a value
    // above 16 does.
    const auto index = static_cast<std::size_t>(type) - 1;
    return index < kNames.size() ? kNames[index] : std::string_view("unknown");
}

std::optional<FrameType> frameTypeFromByte(std::uint8_t byte) {
    if (byte < 1 || byte > kNames.size()) return std::nullopt;
    return static_cast<FrameType>(byte);
}

nlohmann::json Frame::json() const {
    auto value = parsePayload(payload_);
    if (!value.is_object()) throw FrameFormatError("frame payload is not a JSON object");
    return value;
}

nlohmann::json Frame::jsonList() const {
    auto value = parsePayload(payload_);
    if (!value.is_array()) throw FrameFormatError("frame payload is not a JSON list");
    return value;
}

// The returned view borrows from payload_, so the Frame must outlive it. A payload of exactly 8
// bytes is valid and gives an offset with no data.
FrameData Frame::data() const {
    if (payload_.size() < 8) throw FrameFormatError("short data frame");
    std::uint64_t offset = 0;
    // Big-endian: a payload that starts 00 00 00 00 00 00 01 02 gives offset 258.
    for (int i = 0; i < 8; ++i) offset = (offset << 8) | payload_[i];
    return {offset, ByteView(payload_).subspan(8)};
}

Bytes encodeFrame(FrameType type, ByteView payload) {
    if (payload.size() > kMaxFramePayload) throw std::invalid_argument("payload too large");
    Bytes out;
    out.reserve(kFrameHeaderSize + payload.size());
    out.push_back(static_cast<std::uint8_t>(type));
    const auto length = static_cast<std::uint32_t>(payload.size());
    out.push_back(static_cast<std::uint8_t>(length >> 24));
    out.push_back(static_cast<std::uint8_t>(length >> 16));
    out.push_back(static_cast<std::uint8_t>(length >> 8));
    out.push_back(static_cast<std::uint8_t>(length));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes encodeJson(FrameType type, const nlohmann::ordered_json& object) {
    // Invalid UTF-8 in a string becomes U+FFFD instead of making dump throw; valid non-ASCII text
    // is written as it is, not escaped.
    const std::string text = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return encodeFrame(type, asBytes(text));
}

Bytes encodeResize(std::uint16_t cols, std::uint16_t rows) {
    const std::uint8_t payload[4] = {
        static_cast<std::uint8_t>(cols >> 8), static_cast<std::uint8_t>(cols),
        static_cast<std::uint8_t>(rows >> 8), static_cast<std::uint8_t>(rows)};
    return encodeFrame(FrameType::resize, payload);
}

// The 8 offset bytes count towards the payload limit, so at most 1048568 data bytes fit in one
// frame; more makes encodeFrame throw.
Bytes encodeData(FrameType type, std::uint64_t offset, ByteView bytes) {
    Bytes payload(8 + bytes.size());
    for (int i = 0; i < 8; ++i) payload[i] = static_cast<std::uint8_t>(offset >> (56 - 8 * i));
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!bytes.empty()) std::memcpy(payload.data() + 8, bytes.data(), bytes.size());
    return encodeFrame(type, payload);
}

Bytes encodeState(std::optional<bool> foreground, std::optional<std::string> pushToken,
                  std::optional<std::string> pushDevice, std::optional<std::string> pushKey,
                  std::optional<std::string> pushOwner, std::optional<std::string> lang) {
    nlohmann::ordered_json state = nlohmann::ordered_json::object();
    if (foreground) state["foreground"] = *foreground;
    // The language follows the same rule as the push keys: without a token it is left out. With no
    // argument set the payload is an empty object.
    if (pushToken) {
        state["push_token"] = *pushToken;
        if (pushDevice) state["push_device"] = *pushDevice;
        if (pushKey) state["push_key"] = *pushKey;
        if (pushOwner) state["push_owner"] = *pushOwner;
        if (lang) state["lang"] = *lang;
    }
    return encodeJson(FrameType::state, state);
}

std::vector<Frame> FrameParser::add(ByteView bytes) {
    // Keep only the unread part before appending, so the buffer does not grow without end.
    if (position_ > 0 && (position_ == buffer_.size() || position_ > (1u << 16))) {
        // Up to 65536 read bytes may stay in front of an unfinished frame, which saves moving the
        // tail on every call. position_ counts from the buffer's start, so it must return to 0
        // together with the erase.
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(position_));
        position_ = 0;
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());

    std::vector<Frame> frames;
    while (buffer_.size() - position_ >= kFrameHeaderSize) {
        const std::uint8_t* header = buffer_.data() + position_;
        const std::uint32_t length = readU32(header + 1);
        // Tested before waiting for the payload, so an oversized length is refused from the header
        // alone instead of being buffered for.
        if (length > kMaxFramePayload) throw FrameFormatError("frame too large");
        // A length of 10 needs 15 bytes in all. Until they are there, position_ stays on this
        // header and the next call reads it again.
        if (buffer_.size() - position_ < kFrameHeaderSize + length) break;
        const auto type = frameTypeFromByte(header[0]);
        const std::uint8_t* payload = header + kFrameHeaderSize;
        // An unknown type byte gives no frame, but its payload is still stepped over, so the next
        // header is found.
        if (type) frames.emplace_back(*type, Bytes(payload, payload + length));  // the one copy
        position_ += kFrameHeaderSize + length;
    }
    return frames;
}

void Utf8Stream::add(ByteView bytes) {
    std::string text;
    text.reserve(pending_.size() + bytes.size());
    std::string input = std::move(pending_);
    pending_.clear();
    input.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());

    static constexpr char kReplacement[] = "\xEF\xBF\xBD";
    std::size_t i = 0;
    const std::size_t n = input.size();
    while (i < n) {
        const auto lead = static_cast<std::uint8_t>(input[i]);
        if (lead < 0x80) {
            text += static_cast<char>(lead);
            ++i;
            continue;
        }
        std::size_t length = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
        } else {
            text += kReplacement;  // a stray continuation byte or an impossible lead byte
            ++i;
            continue;
        }
        // Check the continuation bytes that are here; a sequence cut by the chunk's end waits.
        std::size_t j = 1;
        bool broken = false;
        for (; j < length && i + j < n; ++j) {
            const auto next = static_cast<std::uint8_t>(input[i + j]);
            if ((next & 0xC0) != 0x80) {
                broken = true;
                break;
            }
            // Reject overlong forms, surrogates and code points above U+10FFFF early, as
            // soon as the second byte tells.
            if (j == 1) {
                if ((lead == 0xE0 && next < 0xA0) || (lead == 0xED && next > 0x9F) ||
                    (lead == 0xF0 && next < 0x90) || (lead == 0xF4 && next > 0x8F)) {
                    broken = true;
                    break;
                }
            }
        }
        if (broken) {
            text += kReplacement;
            // E2 82 41 gives one U+FFFD for the first two bytes, then "A". ED A0 breaks at its
            // second byte, and A0, read again as a lead, gives a second U+FFFD.
            i += j;  // resume at the byte that broke the sequence
            continue;
        }
        // E2 82 at the end of a chunk stops here with j = 2. When AC follows, all three bytes are
        // read again from the lead as one character. At most three bytes ever wait.
        if (j < length) {  // cut off: keep it for the next chunk
            pending_ = input.substr(i);
            break;
        }
        text.append(input, i, length);
        i += length;
    }
    if (!text.empty()) onText_(text);
}

}  // namespace ostrel
