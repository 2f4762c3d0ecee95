#pragma once

// "Scan the code from your server". A desktop rarely has a camera, so the code is read from
// a picture instead: an image file (a photo, a screenshot) or an image on the clipboard. The
// first code whose text is an ostrel:// link closes the screen with that text.

#include <QImage>
#include <QPointer>
#include <optional>

#include "core/async/task.h"
#include "ui/kit/navigator.h"

class QLabel;

namespace ostrel {

class ScanScreen : public Page {
    Q_OBJECT

public:
    explicit ScanScreen(QWidget* parent = nullptr);
    ~ScanScreen() override;

    // Finishes when the screen is left: with the scanned link, or nothing.
    Task<std::optional<QString>> closed() const { return closed_.task(); }

    // Looks for our codes in a picture; the first ostrel:// link found closes the screen.
    void examine(const QImage& image);

private:
    Task<void> openImage();
    void takeClipboard();
    void note(const QString& text);
    void openAgentHelp();

    Promise<std::optional<QString>> closed_;
    bool done_ = false;
    QLabel* note_ = nullptr;
};

// Pushes the scan screen over the page of `context`; gives the scanned link, or nothing.
Task<std::optional<QString>> openScanScreen(QPointer<QWidget> context);

}  // namespace ostrel
