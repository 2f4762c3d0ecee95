#include "ui/link/qr_code.h"

#include <qrencode.h>

#include <QPainter>
#include <memory>

namespace ostrel {

QImage qrCodeImage(const QByteArray& text, int moduleSize) {
    if (moduleSize < 1 || text.isEmpty()) return {};
    // QRcode_encodeData takes bytes as they are: no character set guessing, no NUL cut.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(static_cast<int>(text.size()),
                            reinterpret_cast<const unsigned char*>(text.constData()), 0, QR_ECLEVEL_M),
        &QRcode_free);
    if (!code) return {};
    const int modules = code->width;
    const int side = (modules + 2 * kQrQuietZone) * moduleSize;
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    for (int y = 0; y < modules; ++y) {
        for (int x = 0; x < modules; ++x) {
            // The lowest bit of each byte says whether the module is dark.
            if (code->data[y * modules + x] & 1)
                painter.fillRect((x + kQrQuietZone) * moduleSize, (y + kQrQuietZone) * moduleSize,
                                 moduleSize, moduleSize, Qt::black);
        }
    }
    return image;
}

QrCodeView::QrCodeView(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void QrCodeView::setText(const QByteArray& text) {
    text_ = text;
    image_ = qrCodeImage(text, kMinModuleSize);
    setFixedSize(sizeHint());
    update();
}

QSize QrCodeView::sizeHint() const {
    return image_.isNull() ? QSize(0, 0) : image_.size();
}

void QrCodeView::paintEvent(QPaintEvent*) {
    if (image_.isNull()) return;
    QPainter painter(this);
    // Whole pixels only: a scaled or smoothed module edge is harder to read.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(QPoint(0, 0), image_);
}

}  // namespace ostrel
