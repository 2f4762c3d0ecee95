/*
 * Builds the terminal's tools menu anew on each call, so its texts and the tunnel count are
 * current, and connects each entry to a method of the screen.
 */
#include <QMenu>
#include <QToolButton>

#include "l10n/app_localizations.h"
#include "ui/kit/icons.h"
#include "ui/kit/style.h"
#include "ui/terminal/terminal_screen.h"

namespace ostrel {

void TerminalScreen::showToolsMenu() {
    const AppLocalizations& l10n = texts();
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("terminalMenu"));
    // Without this each opening would leave another menu behind as a child of the screen.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QColor iconColor = toneColor(Tone::onSurfaceVariant);
    auto add = [&](IconKind icon, const QString& text, const char* name, void (TerminalScreen::*open)()) {
        QAction* action = menu->addAction(appIcon(icon, iconColor), text);
        action->setObjectName(QString::fromLatin1(name));
        connect(action, &QAction::triggered, this, open);
    };
    if (host()->mode == SessionMode::agent)
        add(IconKind::infinity, l10n.menuSessions(), "sessions", &TerminalScreen::openSessions);
    add(IconKind::info, l10n.menuServerInfo(), "info", &TerminalScreen::openServerInfo);
    add(IconKind::folder, l10n.menuFiles(), "files", &TerminalScreen::openFiles);
    add(IconKind::tunnel, tunnelsMenuText(), "tunnels", &TerminalScreen::openTunnels);
    add(IconKind::keyboard, l10n.menuKeyBar(), "keyBar", &TerminalScreen::openKeyBarEditor);
    // Lines up the right edges: with a button 40 wide and a menu 200 wide, the menu starts at x =
    // -160, just below the button.
    menu->popup(menuButton_->mapToGlobal(
        QPoint(menuButton_->width() - menu->sizeHint().width(), menuButton_->height())));
}

}  // namespace ostrel
