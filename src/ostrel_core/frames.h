#pragma once

// The frame protocol spoken with the server agent over `ostrel-ssh attach`: a type byte, a
// 4-byte big-endian payload length, the payload. The agent speaks the same bytes, so every
// value and limit here is part of the contract.

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel_core/bytes.h"

namespace ostrel {

// Byte value = position + 1.
enum class FrameType : std::uint8_t {
    hello = 1,
    welcome,
    output,
    snapshot,
    input,
    resize,
    ack,
    sessions,
    exit,
    ping,
    pong,
    error,
    fg,
    notice,
    history,
    state,
};

inline constexpr std::size_t kMaxFramePayload = std::size_t{1} << 20;
// JSON payloads are small (a session list is the largest); a bigger one is refused before
// it is parsed.
inline constexpr std::size_t kMaxJsonFramePayload = std::size_t{256} << 10;
inline constexpr std::size_t kFrameHeaderSize = 5;

std::string_view frameTypeName(FrameType type);
std::optional<FrameType> frameTypeFromByte(std::uint8_t byte);

// A frame that does not have the shape its reader needs ("frame too large", "short data
// frame", a JSON payload of the wrong kind).
class FrameFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct FrameData {
    std::uint64_t offset;
    ByteView bytes;  // a view into the frame's payload
};

class Frame {
public:
    Frame(FrameType type, Bytes payload) : type_(type), payload_(std::move(payload)) {}

    FrameType type() const { return type_; }
    const Bytes& payload() const { return payload_; }

    // The payload as a JSON object / array; FrameFormatError for anything else, and for a
    // payload over kMaxJsonFramePayload or over the peer limits of bounded_json.h.
    nlohmann::json json() const;
    nlohmann::json jsonList() const;
    // The (offset, bytes) of an output or snapshot payload.
    FrameData data() const;

private:
    FrameType type_;
    Bytes payload_;
};

// Throws std::invalid_argument("payload too large") above kMaxFramePayload.
Bytes encodeFrame(FrameType type, ByteView payload = {});
// The compact UTF-8 JSON text of `object`, keys in the order they were added.
Bytes encodeJson(FrameType type, const nlohmann::ordered_json& object);
Bytes encodeResize(std::uint16_t cols, std::uint16_t rows);
// A data payload frame (output, snapshot): 8-byte big-endian offset, then the bytes.
Bytes encodeData(FrameType type, std::uint64_t offset, ByteView bytes);
// The state frame: each key only when given; the push keys only with a push token.
Bytes encodeState(std::optional<bool> foreground, std::optional<std::string> pushToken = {},
                  std::optional<std::string> pushDevice = {},
                  std::optional<std::string> pushKey = {},
                  std::optional<std::string> pushOwner = {}, std::optional<std::string> lang = {});

// Cuts a byte stream into frames; bytes of an unfinished frame wait for the next call.
// After a FrameFormatError the parser is unusable (the channel is closed and reconnected).
class FrameParser {
public:
    std::vector<Frame> add(ByteView bytes);
    std::size_t pendingBytes() const { return buffer_.size() - position_; }

private:
    Bytes buffer_;
    std::size_t position_ = 0;
};

// Decodes UTF-8 arriving in pieces: a character split between chunks is completed by the
// next chunk; malformed sequences become U+FFFD. Each non-empty piece of text goes to
// `onText` (as UTF-8 that is always valid).
class Utf8Stream {
public:
    explicit Utf8Stream(std::function<void(std::string_view)> onText)
        : onText_(std::move(onText)) {}
    void add(ByteView bytes);
    // Bytes of an unfinished character that is still being waited for.
    std::size_t pendingBytes() const { return pending_.size(); }

private:
    std::function<void(std::string_view)> onText_;
    std::string pending_;
};

}  // namespace ostrel
