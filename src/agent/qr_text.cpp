/*
 * Draws a QR code as terminal text, packing two module rows into each line with half-block
 * characters. The modules come from libqrencode or the built-in encoder, chosen at compile time,
 * and an empty result from either gives an empty string.
 */
#include "agent/qr_text.h"

#if OSTREL_AGENT_QRENCODE
#include <qrencode.h>

#include <memory>
#endif

#include "agent/qr_encode.h"

namespace ostrel::agent {

namespace {

std::vector<std::vector<bool>> modules(const std::string& text) {
#if OSTREL_AGENT_QRENCODE
    const std::unique_ptr<QRcode, void (*)(QRcode*)> code(
        QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_L, QR_MODE_8, 1), QRcode_free);
    // A null code means encoding failed; 177 is the width of version 40, the largest.
    if (!code || code->width <= 0 || code->width > 177) return {};
    std::vector<std::vector<bool>> rows(static_cast<std::size_t>(code->width));
    for (int y = 0; y < code->width; ++y)
        for (int x = 0; x < code->width; ++x)
            rows[static_cast<std::size_t>(y)].push_back((code->data[y * code->width + x] & 1) != 0);
    return rows;
#else
    return encodeQr(text);
#endif
}

}  // namespace

std::string qrText(const std::string& text) {
    const auto rows = modules(text);
    const int width = static_cast<int>(rows.size());
    if (width == 0) return {};
    constexpr int kQuiet = 2;
    // Anything outside the code counts as light, which draws the margin and fills the missing
    // lower row: width 21 ends with rows 22 and 23.
    const auto dark = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= width || y >= width) return false;
        return static_cast<bool>(rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)]);
    };
    std::string out;
    for (int y = -kQuiet; y < width + kQuiet; y += 2) {
        out += "\x1b[30;107m";  // black on bright white
        for (int x = -kQuiet; x < width + kQuiet; ++x) {
            const bool top = dark(x, y), bottom = dark(x, y + 1);
            out += top && bottom ? "\u2588" : top ? "\u2580" : bottom ? "\u2584" : " ";
        }
        out += "\x1b[0m\n";
    }
    return out;
}

}  // namespace ostrel::agent
