/*
 * Turns a picture into the texts of the QR codes in it: the picture is shrunk if too large,
 * reduced to 8-bit grey and read by ZXing, and each result must pass the checks before its text is
 * kept.
 */
#include "ui/link/qr_decode.h"

#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include <QStringDecoder>

namespace ostrel {

QStringList decodeQrCodes(const QImage& image) {
    if (image.isNull()) return {};
    QImage picture = image;
    // The aspect ratio is kept, so 8192 by 2048 becomes 4096 by 1024.
    if (picture.width() > kMaxQrImageSide || picture.height() > kMaxQrImageSide)
        picture = picture.scaled(kMaxQrImageSide, kMaxQrImageSide, Qt::KeepAspectRatio,
                                 Qt::SmoothTransformation);
    picture = picture.convertToFormat(QImage::Format_Grayscale8);

    // The view borrows the pixels of `picture`, which must stay alive and unchanged until
    // ReadBarcodes returns. QImage pads rows to four bytes, hence the explicit row length.
    const ZXing::ImageView view(picture.constBits(), picture.width(), picture.height(),
                                ZXing::ImageFormat::Lum, static_cast<int>(picture.bytesPerLine()));
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    hints.setTryHarder(true);
    hints.setTryRotate(true);

    QStringList texts;
    for (const ZXing::Result& result : ZXing::ReadBarcodes(view, hints)) {
        if (!result.isValid()) continue;
        // The raw bytes, read strictly: the codes we look for are ASCII links.
        const ZXing::ByteArray& bytes = result.bytes();
        if (bytes.size() > static_cast<std::size_t>(kMaxQrTextLength)) continue;
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decoder.decode(QByteArrayView(
            reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
        if (decoder.hasError()) continue;
        texts << text;
    }
    return texts;
}

}  // namespace ostrel
