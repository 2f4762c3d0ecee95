#pragma once

// QR codes as a phone's camera reads them best: black modules on white, with the quiet zone
// of four modules around them that scanners need to find the code.

#include <QByteArray>
#include <QImage>
#include <QWidget>

namespace ostrel {

inline constexpr int kQrQuietZone = 4;

// The code of `text` (byte mode, error correction level M), `moduleSize` pixels per module,
// with the quiet zone. A null image when the text does not fit into a QR code.
QImage qrCodeImage(const QByteArray& text, int moduleSize);

// A QR code drawn at a fixed size, whatever the theme: the white is part of the code.
class QrCodeView : public QWidget {
    Q_OBJECT

public:
    // At least kMinModuleSize pixels per module, so a phone reads it at arm's length.
    static constexpr int kMinModuleSize = 6;

    explicit QrCodeView(QWidget* parent = nullptr);
    void setText(const QByteArray& text);
    const QByteArray& text() const { return text_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QByteArray text_;
    QImage image_;
};

}  // namespace ostrel
