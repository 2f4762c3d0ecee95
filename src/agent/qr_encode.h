#pragma once

// A small QR code encoder (byte mode, error correction level L, versions 1 to 10: up to 271
// bytes), for agents built without libqrencode: Debian ships no static libqrencode, and the
// self-contained agent must still show its pairing code.

#include <string_view>
#include <vector>

namespace ostrel::agent {

// Rows of modules (true: dark), without the quiet zone; empty when the text is too long.
std::vector<std::vector<bool>> encodeQr(std::string_view text);

}  // namespace ostrel::agent
