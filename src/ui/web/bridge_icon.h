#pragma once

// The bridge's link: two joined chain links while the relay connection stands, the links
// apart otherwise. Drawn the kit's way and redrawn when the theme changes.

#include <QLabel>

#include "ui/kit/style.h"

namespace ostrel {

QPixmap bridgeLinkPixmap(bool linked, int size, const QColor& color, qreal devicePixelRatio = 1.0);

class BridgeLinkLabel : public QLabel {
    Q_OBJECT

public:
    explicit BridgeLinkLabel(int size, QWidget* parent = nullptr);
    // Linked: green; apart: the quiet colour.
    void setLinked(bool linked);
    bool isLinked() const { return linked_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void render();
    int size_;
    bool linked_ = false;
};

}  // namespace ostrel
