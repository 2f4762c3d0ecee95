// The agent's own QR encoder (the self-contained build has no libqrencode): what it draws
// reads back with a real decoder, at every size a pairing link may have.

#include <gtest/gtest.h>

#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include <string>

#include "agent/qr_encode.h"

namespace ostrel::agent::test {
namespace {

// The modules as a grey image, 4 pixels a module, with a quiet zone of 4 modules.
std::string decode(const std::vector<std::vector<bool>>& rows) {
    constexpr int kScale = 4, kQuiet = 4;
    const int modules = static_cast<int>(rows.size());
    const int side = (modules + 2 * kQuiet) * kScale;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(side * side), 255);
    for (int y = 0; y < modules; ++y)
        for (int x = 0; x < modules; ++x)
            if (rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)])
                for (int dy = 0; dy < kScale; ++dy)
                    for (int dx = 0; dx < kScale; ++dx)
                        pixels[static_cast<std::size_t>(((y + kQuiet) * kScale + dy) * side + (x + kQuiet) * kScale + dx)] = 0;
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    const ZXing::Result result = ZXing::ReadBarcode(ZXing::ImageView(pixels.data(), side, side, ZXing::ImageFormat::Lum), hints);
    if (!result.isValid()) return "<unreadable>";
    return result.text();
}

TEST(AgentQr, EncodedLinksReadBack) {
    const std::string link =
        "ostrel://pair?v=1&k=3q2-7wABAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhs&fp=AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8"
        "&p=22&id=a1b2c3d4e5f6&u=alice&a=192.168.1.20%2C2001%3Adb8%3A%3A1&n=lab";
    // Every version from 1 to 10, both sides of the point where the length field grows.
    for (const std::size_t length : {1u, 17u, 32u, 53u, 78u, 106u, 134u, 154u, 192u, 230u, 231u, 271u}) {
        std::string text = link;
        while (text.size() < length) text += link;
        text.resize(length);
        const auto rows = encodeQr(text);
        ASSERT_FALSE(rows.empty()) << length;
        EXPECT_EQ(decode(rows), text) << "length " << length << ", " << rows.size() << " modules";
    }
    EXPECT_TRUE(encodeQr(std::string(272, 'x')).empty());
}

}  // namespace
}  // namespace ostrel::agent::test
