/*
 * Builds the page of imported keys and keeps its rows in step with the app state. The constructor
 * lays out the title, the intro and an empty row list in a scroll area, floats the import button
 * over it, then fills the list through rebuild(), which runs again on AppState::changed. A row's
 * menu copies the public key or starts confirmDelete(), which asks first and then has the state
 * remove the key. Neither importing nor deleting touches the rows directly: they follow from the
 * state's signal.
 */
#include "ui/settings/keys_screen.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/app_state.h"
#include "core/files/shown_text.h"
#include "core/keys/key_store.h"
#include "l10n/app_localizations.h"
#include "ui/import/import_flows.h"
#include "ui/kit/buttons.h"
#include "ui/kit/containers.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/icons.h"
#include "ui/kit/labels.h"
#include "ui/kit/list_tile.h"
#include "ui/kit/snack_bar.h"
#include "ui/kit/style.h"
#include "ui/kit/title_bar.h"
#include "ui/theme/app_theme.h"

namespace ostrel {

namespace {

constexpr int kMaxContentWidth = 840;
// Room under the last row for the floating import button.
constexpr int kRoomForImportButton = 96;

}  // namespace

KeysScreen::KeysScreen(AppState& state, QWidget* parent) : Page(parent), state_(state) {
    const AppLocalizations& l10n = texts();
    setObjectName(QStringLiteral("keys"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(new TitleBar(l10n.importedKeysTitle(), true, this));

    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(8, 8, 8, kRoomForImportButton);
    layout->setSpacing(0);
    auto* intro = plainLabel(l10n.keysIntro(), column, true);
    intro->setObjectName(QStringLiteral("keysIntro"));
    setStyleRole(intro, "secondary");
    intro->setContentsMargins(16, 8, 16, 12);
    layout->addWidget(intro);
    auto* list = new QWidget(column);
    rows_ = new QVBoxLayout(list);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(0);
    layout->addWidget(list);
    layout->addStretch(1);
    auto* scroll = plainScrollArea(centered(column, kMaxContentWidth, nullptr), this);
    scroll->setObjectName(QStringLiteral("keyList"));
    outer->addWidget(scroll, 1);

    // The button is a child of the page and sits in no layout, so it stays put while the list
    // scrolls and has to be placed by hand.
    importButton_ = new Button(l10n.importKeyTitle(), this);
    importButton_->setObjectName(QStringLiteral("importKey"));
    setStyleKind(importButton_, "fab");
    importButton_->setCursor(Qt::PointingHandCursor);
    importButton_->setIconSize(QSize(24, 24));
    importButton_->setIcon(appIcon(IconKind::file, currentColorScheme().onPrimaryContainer));
    connect(importButton_, &QPushButton::clicked, this,
            [this] { pickAndImportKey(this, state_).detach(); });
    placeImportButton();

    connect(&state_, &AppState::changed, this, &KeysScreen::rebuild);
    // Comes last: rebuild() needs both rows_ and importButton_ to exist.
    rebuild();
}

void KeysScreen::placeImportButton() {
    importButton_->adjustSize();
    const QSize size = importButton_->sizeHint();
    // Keeps a 16 pixel gap to the right and bottom edges. On a page of 400 by 600 a button of 140
    // by 56 lands at x 244, y 528.
    importButton_->setGeometry(width() - size.width() - 16, height() - size.height() - 16, size.width(),
                               size.height());
    importButton_->raise();
}

void KeysScreen::resizeEvent(QResizeEvent* event) {
    Page::resizeEvent(event);
    placeImportButton();
}

void KeysScreen::rebuild() {
    // The icon is painted in a fixed colour, so it is made anew here with what the scheme gives
    // now.
    importButton_->setIcon(appIcon(IconKind::file, currentColorScheme().onPrimaryContainer));
    while (QLayoutItem* item = rows_->takeAt(0)) {
        if (QWidget* old = item->widget()) {
            old->hide();
            old->deleteLater();  // its menu may be what changed the list
        }
        // Taking an item out of the layout hands it to the caller; deleting it leaves the widget
        // alone, which goes through deleteLater() above.
        delete item;
    }
    for (const ImportedKey& key : state_.keys().keys()) rows_->addWidget(keyRow(key, rows_->parentWidget()));
}

QWidget* KeysScreen::keyRow(const ImportedKey& key, QWidget* parent) {
    auto* row = new ListTile(parent);
    row->setObjectName(QStringLiteral("keyRow"));
    row->setLeadingIcon(IconKind::key);
    // The name came from a file name or was typed at import.
    row->setTitle(shownText(key.name));
    row->setSubtitle(shownText(key.type) + u'\n' + shownText(key.fp));
    row->subtitleLabel()->setFont(monoFont(12));
    row->subtitleLabel()->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* menuButton = new IconButton(IconKind::more, texts().moreActions(), row);
    menuButton->setObjectName(QStringLiteral("keyMenu"));
    menuButton->setAccessibleName(key.name);
    // The key is captured by value: the reference passed in is good for this call, while the click
    // comes later.
    connect(menuButton, &QToolButton::clicked, this,
            [this, key, menuButton] { showKeyMenu(key, menuButton); });
    row->setTrailing(menuButton);
    return row;
}

// Opens a menu that outlives this call: popup() returns at once and the menu deletes itself on
// closing. Its actions hold their own copies of the key, so they do not depend on the row, which
// rebuild() may remove meanwhile.
void KeysScreen::showKeyMenu(const ImportedKey& key, QWidget* anchor) {
    const AppLocalizations& l10n = texts();
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("keyMenuPopup"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* copy = menu->addAction(appIcon(IconKind::copy, toneColor(Tone::onSurfaceVariant)),
                                    l10n.copyPublicKey());
    copy->setObjectName(QStringLiteral("copyPublicKey"));
    connect(copy, &QAction::triggered, this, [this, key] {
        // An authorized_keys line, the name as its comment.
        QGuiApplication::clipboard()->setText(key.pub + u' ' + key.name);
        showSnackBar(this, texts().copied());
    });
    QAction* remove = menu->addAction(appIcon(IconKind::trash, toneColor(Tone::onSurfaceVariant)),
                                      l10n.deleteAction());
    remove->setObjectName(QStringLiteral("deleteKey"));
    connect(remove, &QAction::triggered, this, [this, key] { confirmDelete(key).detach(); });
    menu->popup(anchor->mapToGlobal(QPoint(anchor->width() - menu->sizeHint().width(),
                                           anchor->height())));
}

// Takes the key by value because the coroutine goes on after the caller has returned; a reference
// could dangle by then.
Task<void> KeysScreen::confirmDelete(ImportedKey key) {
    const AppLocalizations& l10n = texts();
    // Fetched before the wait so that nothing after it reads the page, which may be gone by the
    // time the answer comes.
    AppState* state = &state_;
    const bool yes = co_await askDestructive(this, l10n.deleteKeyTitle(shownText(key.name)),
                                             l10n.deleteKeyText(), l10n.cancel(),
                                             l10n.deleteAction(), QStringLiteral("deleteKeyDialog"));
    if (!yes) co_return;
    co_await state->removeKey(std::move(key));
}

}  // namespace ostrel
