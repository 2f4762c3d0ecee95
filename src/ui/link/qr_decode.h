#pragma once

// Reading QR codes from a picture (a screenshot, a photo of a screen): what the scan screen
// does where there is no camera.

#include <QImage>
#include <QStringList>

namespace ostrel {

// Pictures larger than this (in either direction) are scaled down before reading.
inline constexpr int kMaxQrImageSide = 4096;
// Texts longer than this are not read: no code of ours is anywhere near it.
inline constexpr int kMaxQrTextLength = 4096;

// The texts of every QR code found in `image`, in the order the reader gives them; codes
// whose bytes are not valid UTF-8 or are too long are left out.
QStringList decodeQrCodes(const QImage& image);

}  // namespace ostrel
