#pragma once

// The updater's two icons, drawn like every other icon of the app: an arrow down into a tray
// (a new version) and a circular arrow (check again).

#include <QLabel>

#include "ui/kit/style.h"

namespace ostrel {

enum class UpdateIcon { update, refresh };

QPixmap updateIconPixmap(UpdateIcon icon, int size, const QColor& color, qreal devicePixelRatio);

// An icon that follows the theme, as the kit's IconLabel does.
class UpdateIconLabel : public QLabel {
    Q_OBJECT

public:
    UpdateIconLabel(UpdateIcon icon, int size, Tone tone, QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;

private:
    void render();
    UpdateIcon icon_;
    int size_;
    Tone tone_;
};

}  // namespace ostrel
