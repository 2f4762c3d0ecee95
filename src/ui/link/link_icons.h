#pragma once

// The icons of the link screens that the kit does not have, drawn the kit's way (strokes on
// a 24-unit grid), and a label that redraws them when the theme changes.

#include <QLabel>

#include "ui/kit/style.h"

namespace ostrel {

enum class LinkIcon {
    qrCode,   // three finder squares and a few modules
    phone,    // a phone with its speaker slit
    send,     // a paper plane
    scan,     // the corners of a viewfinder around a line
    check,    // a tick in a circle
    failed,   // an exclamation mark in a circle
};

QPixmap linkIconPixmap(LinkIcon icon, int size, const QColor& color, qreal devicePixelRatio = 1.0);

class LinkIconLabel : public QLabel {
    Q_OBJECT

public:
    LinkIconLabel(LinkIcon icon, int size, Tone tone, QWidget* parent = nullptr);
    void setIcon(LinkIcon icon, Tone tone);
    LinkIcon icon() const { return icon_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void render();
    LinkIcon icon_;
    int size_;
    Tone tone_;
};

}  // namespace ostrel
