// Saved records are read from files and from other devices' payloads: any bytes must give a
// record or a JsonFormatError, never a crash.

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/errors/errors.h"
#include "core/model/host.h"
#include "ostrel_core/bytes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (auto decoded = ostrel::base64Decode(text)) {
        // Strict decoding means one text per byte string.
        if (ostrel::base64Encode(*decoded) != text) __builtin_trap();
    }
    ostrel::ParsedJson json;
    try {
        json = ostrel::parseJson(text, QStringLiteral("the input"));
    } catch (const ostrel::JsonFormatError&) {
        return 0;
    }
    try {
        if (json.is_array()) {
            for (const auto& item : json) {
                const ostrel::Host host = ostrel::Host::fromJson(item);
                // What was read is written back and reads the same.
                if (!(ostrel::Host::fromJson(host.toJson()) == host)) __builtin_trap();
            }
        } else {
            ostrel::PortForward::fromJson(json).toString();
        }
    } catch (const ostrel::JsonFormatError&) {
    }
    return 0;
}
