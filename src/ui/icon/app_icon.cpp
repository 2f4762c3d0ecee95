/*
 * Builds the application icon from embedded PNGs and renders it for the screen's pixel ratio.
 */
#include "ui/icon/app_icon.h"

#include <QGuiApplication>

namespace ostrel {

QIcon appIcon() {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256, 512}) {
        // One arg fills both places: 48 gives "48x48".
        icon.addFile(QStringLiteral(":/icons/%1x%1/apps/ostrel-ssh.png").arg(size), QSize(size, size));
    }
    return icon;
}

QPixmap appIconPixmap(int size) {
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    return appIcon().pixmap(QSize(size, size), ratio);
}

}  // namespace ostrel
