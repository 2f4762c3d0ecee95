/*
 * Supplies the version strings set by the build and shows them in a message box with an icon drawn
 * on the spot from the theme's present colours.
 */
#include "ui/settings/about_dialog.h"

#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>

#include "l10n/app_localizations.h"
#include "ui/kit/icons.h"
#include "ui/theme/app_theme.h"

#if !defined(OSTREL_VERSION) || !defined(OSTREL_BUILD_NUMBER)
#error "OSTREL_VERSION and OSTREL_BUILD_NUMBER are set by the build"
#endif

namespace ostrel {

namespace {

constexpr int kIconSize = 64;
constexpr qreal kIconRadius = 12;

// The app's icon: the terminal mark on the accent colour, with rounded corners.
QPixmap roundedAppIcon(qreal dpr) {
    const ColorScheme& scheme = currentColorScheme();
    // The pixmap holds device pixels while drawing stays in logical units: at a ratio of 2 it is
    // 128 by 128, and the code below still paints on 64 by 64.
    QPixmap pixmap(QSize(kIconSize, kIconSize) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    // A new pixmap has undefined content, which would show in the corners outside the rounded
    // shape.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(0, 0, kIconSize, kIconSize), kIconRadius, kIconRadius);
    p.fillPath(shape, scheme.primary);
    // 64 * 3 / 4 gives a mark of 48, which leaves 8 on each side.
    const int mark = kIconSize * 3 / 4;
    p.drawPixmap((kIconSize - mark) / 2, (kIconSize - mark) / 2,
                 terminalIcon(mark, scheme.onPrimary, dpr));
    return pixmap;
}

}  // namespace

QString appVersion() {
    return QStringLiteral(OSTREL_VERSION);
}

QString appBuildNumber() {
    return QStringLiteral(OSTREL_BUILD_NUMBER);
}

void showAboutDialog(QWidget* context) {
    const AppLocalizations& l10n = texts();
    auto* box = new QMessageBox(context ? context->window() : nullptr);
    box->setObjectName(QStringLiteral("aboutDialog"));
    // open() returns at once, so the box lives on the heap and deletes itself when closed. Without
    // a context it has no parent window.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(l10n.aboutTile());
    box->setTextFormat(Qt::PlainText);
    box->setText(l10n.appTitle());
    box->setInformativeText(l10n.aboutVersion(appVersion(), appBuildNumber()));
    box->setIconPixmap(roundedAppIcon(box->devicePixelRatioF()));
    box->setStandardButtons(QMessageBox::Close);
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

}  // namespace ostrel
