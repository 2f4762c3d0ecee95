/*
 * Shows the saved servers and starts whatever can be done with them. The constructor creates the
 * widgets once, mostly without texts; rebuild() then fills in texts, icons, notices and rows, and
 * runs again whenever the state reports a change. A click on a row passes a terminal target to the
 * openTerminal_ callback, while the row menus and the add sheet lead to forms, dialogs and other
 * pages through the Navigator. Flows that wait for an answer are coroutines started with detach(),
 * and those that need the screen afterwards check a QPointer first.
 */
#include "ui/hosts/hosts_screen.h"

#include <algorithm>

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/app_state.h"
#include "core/updates/desktop_updater.h"
#include "l10n/app_localizations.h"
#include "ui/diag/diag_consent.h"
#include "ui/help/agent_help_screen.h"
#include "ui/hosts/device_key_dialog.h"
#include "ui/hosts/host_form_screen.h"
#include "ui/hosts/pairing_flow.h"
#include "ui/import/import_flows.h"
#include "ui/kit/bottom_sheet.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/navigator.h"
#include "ui/kit/snack_bar.h"
#include "ui/kit/buttons.h"
#include "ui/kit/containers.h"
#include "ui/kit/labels.h"
#include "ui/kit/list_tile.h"
#include "ui/kit/style.h"
#include "ui/kit/title_bar.h"
#include "ui/link/device_link_flow.h"
#include "ui/link/link_code_dialog.h"
#include "ui/link/link_icons.h"
#include "ui/link/link_screen.h"
#include "ui/link/scan_screen.h"
#include "ui/sessions/session_dialogs.h"
#include "ui/sessions/sessions_sheet.h"
#include "ui/settings/settings_icons.h"
#include "ui/settings/settings_screen.h"
#include "ui/theme/app_theme.h"
#include "ui/updates/update_banner.h"
#include "ui/web/browsers_screen.h"

namespace ostrel {

namespace {

constexpr int kMaxContentWidth = 960;
// Room under the last row, so the floating button does not cover it.
constexpr int kRoomForAddButton = 88;

}  // namespace

// The callback may be empty. The rows are then not clickable until setOpenTerminal() supplies one.
HostsScreen::HostsScreen(AppState& state, OpenTerminal openTerminal, QWidget* parent)
    : QWidget(parent), state_(state), openTerminal_(std::move(openTerminal)) {
    setObjectName(QStringLiteral("hosts"));
    const AppLocalizations& l10n = texts();
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    titleBar_ = new TitleBar(l10n.appTitle(), false, this);
    titleBar_->setObjectName(QStringLiteral("titleBar"));
    settingsButton_ = new SettingsButton(titleBar_);
    connect(settingsButton_, &QToolButton::clicked, this, [this] { openSettings(); });
    titleBar_->addAction(settingsButton_);
    outer->addWidget(titleBar_);

    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(12, 0, 12, 0);
    layout->setSpacing(8);

    notice_ = new QFrame(column);
    notice_->setObjectName(QStringLiteral("notice"));
    setStyleKind(notice_, "notice");
    auto* noticeLayout = new QHBoxLayout(notice_);
    noticeLayout->setContentsMargins(16, 10, 10, 10);
    noticeText_ = plainLabel({}, notice_, true);
    dismissButton_ = textButton({}, notice_);
    dismissButton_->setObjectName(QStringLiteral("dismissNotice"));
    // Dismissing hides the whole notice, whatever lines it holds. The flag makes later rebuilds
    // keep it hidden until a failed save clears it.
    connect(dismissButton_, &QPushButton::clicked, this, [this] {
        noticeDismissed_ = true;
        notice_->hide();
    });
    noticeLayout->addWidget(noticeText_, 1);
    noticeLayout->addWidget(dismissButton_, 0, Qt::AlignTop);
    layout->addWidget(notice_);
    // Without an updater there is no banner, which is why rebuild() looks for the banner as a
    // child and accepts finding none.
    if (DesktopUpdater* updater = DesktopUpdater::instance())
        layout->addWidget(new UpdateBanner(*updater, column));

    content_ = new QStackedWidget(column);
    listPage_ = new QWidget;
    rows_ = new QVBoxLayout(listPage_);
    rows_->setContentsMargins(0, 0, 0, kRoomForAddButton);
    rows_->setSpacing(0);
    auto* listScroll = plainScrollArea(listPage_, content_);
    listScroll->setObjectName(QStringLiteral("hostList"));
    // The list has to be the first page of the stack, because rebuild() switches to it as
    // widget(0).
    content_->addWidget(listScroll);

    emptyState_ = new QWidget(content_);
    emptyState_->setObjectName(QStringLiteral("emptyState"));
    auto* emptyRow = new QHBoxLayout(emptyState_);
    emptyRow->setContentsMargins(24, 48, 24, 24);
    auto* emptyColumn = new QWidget(emptyState_);
    emptyColumn->setMaximumWidth(520);
    // The stretches of 1, 100 and 1 give the column nearly all the width until it reaches its
    // maximum of 520. The side stretches then share the rest and keep it centred: of 888 pixels,
    // about 184 remain on each side.
    emptyRow->addStretch(1);
    emptyRow->addWidget(emptyColumn, 100, Qt::AlignTop);
    emptyRow->addStretch(1);
    auto* emptyLayout = new QVBoxLayout(emptyColumn);
    emptyLayout->setContentsMargins(0, 0, 0, 0);
    emptyLayout->setSpacing(12);
    emptyIcon_ = new QLabel(emptyColumn);
    emptyIcon_->setAlignment(Qt::AlignHCenter);
    emptyHeading_ = plainLabel({}, emptyColumn);
    emptyHeading_->setAlignment(Qt::AlignHCenter);
    emptyHeading_->setFont(scaledFont(emptyHeading_->font(), 1.6, QFont::DemiBold));
    emptyText_ = plainLabel({}, emptyColumn, true);
    emptyText_->setAlignment(Qt::AlignHCenter);
    setStyleRole(emptyText_, "secondary");
    emptyLink_ = filledButton({}, emptyColumn);
    emptyLink_->setObjectName(QStringLiteral("emptyLink"));
    connect(emptyLink_, &QPushButton::clicked, this, [this] { linkWithPhone().detach(); });
    emptyHelp_ = textButton({}, emptyColumn);
    emptyHelp_->setObjectName(QStringLiteral("emptyHelp"));
    connect(emptyHelp_, &QPushButton::clicked, this, [this] { openAgentHelp(); });
    emptyLayout->addWidget(emptyIcon_);
    emptyLayout->addWidget(emptyHeading_);
    emptyLayout->addWidget(emptyText_);
    emptyLayout->addSpacing(8);
    emptyLayout->addWidget(emptyLink_, 0, Qt::AlignHCenter);
    emptyLayout->addWidget(emptyHelp_, 0, Qt::AlignHCenter);
    content_->addWidget(emptyState_);
    layout->addWidget(content_, 1);

    outer->addWidget(centered(column, kMaxContentWidth, this), 1);

    // A direct child of the screen and in no layout, so it can float over the list. Its position
    // has to be set by hand in placeAddButton().
    addButton_ = new Button({}, this);
    addButton_->setObjectName(QStringLiteral("addServer"));
    setStyleKind(addButton_, "fab");
    addButton_->setCursor(Qt::PointingHandCursor);
    addButton_->setIconSize(QSize(24, 24));
    connect(addButton_, &QPushButton::clicked, this, [this] { showAddSheet().detach(); });

    // Device links pasted here or opened from outside the app lead to the link screens.
    installDeviceLinkHandler(this, state_);
    connect(&state_, &AppState::changed, this, &HostsScreen::rebuild);
    // The text is kept in a member because rebuild() puts the notice together from scratch each
    // time. An earlier dismissal is undone first, as otherwise the new failure would stay hidden
    // in the notice.
    connect(&state_, &AppState::saveFailed, this, [this](const QString&, const QString& reason) {
        saveFailure_ = texts().saveFailed(reason);
        noticeDismissed_ = false;
        rebuild();
        showSnackBar(this, saveFailure_);
    });
    // Gives the widgets created above their first texts, icons and rows.
    rebuild();
}

// The settings page gets a callback for the device key dialog, so the check for an available key
// stays in one place, on this screen.
void HostsScreen::openSettings() {
    Navigator* navigator = Navigator::of(this);
    if (!navigator) return;
    navigator->push(new SettingsScreen(state_, [this] { showDeviceKeyDialog(); }));
}

void HostsScreen::showDeviceKeyDialog() {
    // A key made up for this run would be installed on servers and then lost.
    if (!state_.deviceKeyAvailable()) {
        showSnackBar(this, texts().keyringUnavailable());
        return;
    }
    showDeviceKey(this, state_).detach();
}

// Whether a row is clickable is decided when it is made, so a changed callback needs new rows.
void HostsScreen::setOpenTerminal(OpenTerminal openTerminal) {
    openTerminal_ = std::move(openTerminal);
    rebuild();
}

// True when the user has this screen in front of them: it is visible and no other page lies on
// top. Without a Navigator, being visible is enough. The cast is there because this method is
// const while Navigator::of() is given a plain pointer.
bool HostsScreen::isCurrentPage() const {
    if (!isVisible()) return false;
    const Navigator* navigator = Navigator::of(const_cast<HostsScreen*>(this));
    return !navigator || navigator->top() == this;
}

// Can be called any number of times: it sets properties of existing widgets and replaces only the
// rows. Colours and texts are fetched anew on each call, so a changed theme or language is picked
// up here.
void HostsScreen::rebuild() {
    const AppLocalizations& l10n = texts();
    const ColorScheme& scheme = currentColorScheme();

    titleBar_->setTitle(l10n.appTitle());
    setPlainToolTip(settingsButton_, l10n.settingsTitle());

    // Each problem adds a line of its own, and together they form one notice. With a keyring
    // problem and a failed save, for instance, it shows two lines and one button to dismiss both.
    QStringList notices;
    if (!state_.dataFilesSetAside().isEmpty())
        notices << l10n.dataSetAside(state_.dataFilesSetAside());
    if (!state_.dataFilesKeptAsIs().isEmpty())
        notices << l10n.dataKeptAsIs(state_.dataFilesKeptAsIs());
    if (state_.keyringUnavailable()) notices << l10n.keyringUnavailable();
    if (!saveFailure_.isEmpty()) notices << saveFailure_;
    notice_->setVisible(!notices.isEmpty() && !noticeDismissed_);
    noticeText_->setText(notices.join(u'\n'));
    dismissButton_->setText(l10n.dismiss());
    if (auto* banner = findChild<UpdateBanner*>()) banner->refresh();

    emptyIcon_->setPixmap(terminalIcon(72, scheme.primary, devicePixelRatioF()));
    emptyHeading_->setText(l10n.noServersYet());
    emptyText_->setText(l10n.noServersText());
    emptyLink_->setText(l10n.connectWithPhone());
    emptyLink_->setIcon(QIcon(linkIconPixmap(LinkIcon::qrCode, 20, scheme.onPrimary, devicePixelRatioF())));
    emptyHelp_->setText(l10n.agentHelpLink());

    addButton_->setText(l10n.addServer());
    addButton_->setIcon(appIcon(IconKind::plus, scheme.onPrimaryContainer));
    // The text and icon set above can change the button's size, so it is placed again right away
    // rather than at the next resize.
    addButton_->adjustSize();
    placeAddButton();

    fillHostList();
    content_->setCurrentWidget(state_.hosts().empty() ? emptyState_ : content_->widget(0));
    // A rebuild can also happen while another page covers this one. The question about diagnostics
    // is then put off until pagesChanged() finds this screen on top.
    if (isCurrentPage()) maybeAskDiagConsent(this, state_);
}

// Throws away the old rows and makes one for each host, in the state's order.
void HostsScreen::fillHostList() {
    while (QLayoutItem* item = rows_->takeAt(0)) {
        // The stretch added at the end is an item without a widget, so the pointer has to be
        // tested before the row is hidden.
        if (QWidget* row = item->widget()) {
            // Later: the click that got here may come from this row's menu.
            row->hide();
            row->deleteLater();
        }
        delete item;
    }
    for (const HostPtr& host : state_.hosts()) rows_->addWidget(hostRow(host));
    // Takes up the free height below the last row, so that a few rows stay together at the top
    // instead of spreading out.
    rows_->addStretch(1);
}

// Builds one row: icon, name, address line, an optional line about the session mode, and the menu
// button. The handlers capture the shared host pointer, so the record stays valid for them even if
// it leaves the state's list before the row is deleted.
QWidget* HostsScreen::hostRow(const HostPtr& host) {
    const AppLocalizations& l10n = texts();
    auto* row = new ListTile(listPage_);
    row->setObjectName(QStringLiteral("hostRow"));
    // Stores the host's id on the widget, which ties the row to its record from the outside.
    row->setProperty("hostId", host->id);
    const bool agent = host->mode == SessionMode::agent;
    row->setLeadingIcon(agent ? IconKind::infinity : IconKind::terminal,
                        agent ? Tone::primary : Tone::onSurfaceVariant);
    row->setTitle(host->name);
    row->titleLabel()->setWordWrap(false);
    row->titleLabel()->setFont(scaledFont(row->titleLabel()->font(), 1.1, QFont::DemiBold));
    auto* address = new ElidedLabel(hostAddressLine(*host), row);
    address->setObjectName(QStringLiteral("addressLine"));
    setStyleRole(address, "secondary");
    row->textColumn()->addWidget(address);
    // Agent mode takes precedence: a host that also has tmux set shows the line about persistent
    // sessions. A plain host without tmux gets no second line at all.
    const QString second =
        agent ? l10n.persistentSessions() : host->tmux ? l10n.tmuxLine() : QString();
    if (!second.isEmpty()) {
        auto* kind = plainLabel(second, row);
        kind->setObjectName(QStringLiteral("modeLine"));
        setStyleRole(kind, "secondary");
        row->textColumn()->addWidget(kind);
    }

    auto* menuButton = new IconButton(IconKind::more, {}, row);
    menuButton->setObjectName(QStringLiteral("hostMenu"));
    menuButton->setAccessibleName(host->name);
    row->setTrailing(menuButton);
    connect(menuButton, &QToolButton::clicked, this,
            [this, host, menuButton] { showHostMenu(host, menuButton); });

    // Only a screen that can open terminals makes its rows clickable.
    row->setClickable(static_cast<bool>(openTerminal_));
    // The callback is tested again at the click, because it belongs to the screen and is not
    // captured by the row.
    connect(row, &ListTile::clicked, this, [this, host] {
        if (!openTerminal_) return;
        TerminalTarget target;
        target.host = host;
        openTerminal_(std::move(target));
    });
    return row;
}

// Opens the menu of one row. The entries capture the host pointer by value, so they keep working
// on this record even if the list is rebuilt while the menu is open.
void HostsScreen::showHostMenu(const HostPtr& host, QWidget* anchor) {
    const AppLocalizations& l10n = texts();
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("hostMenuPopup"));
    // popup() returns at once, so the menu has to outlive this method. It is created on the heap
    // and deletes itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Listing sessions and starting a named new one are offered for hosts in agent mode only; edit
    // and delete are there for every host.
    if (host->mode == SessionMode::agent) {
        QAction* sessions = menu->addAction(appIcon(IconKind::infinity, toneColor(Tone::onSurfaceVariant)),
                                            l10n.menuSessions());
        QAction* fresh = menu->addAction(appIcon(IconKind::plus, toneColor(Tone::onSurfaceVariant)),
                                         l10n.newSessionAction());
        connect(sessions, &QAction::triggered, this, [this, host] { showSessions(this, state_, host).detach(); });
        connect(fresh, &QAction::triggered, this, [this, host] { startNewSession(host).detach(); });
    }
    QAction* edit = menu->addAction(appIcon(IconKind::edit, toneColor(Tone::onSurfaceVariant)),
                                    l10n.edit());
    QAction* remove = menu->addAction(appIcon(IconKind::trash, toneColor(Tone::onSurfaceVariant)),
                                      l10n.deleteAction());
    connect(edit, &QAction::triggered, this, [this, host] { openForm(host); });
    connect(remove, &QAction::triggered, this, [this, host] { confirmDelete(host).detach(); });
    // Lines up the right edges of menu and button, just below the button. A button 40 wide with a
    // menu 200 wide gives an offset of -160, so the menu opens to the left and not past the
    // button's right edge.
    menu->popup(anchor->mapToGlobal(QPoint(anchor->width() - menu->sizeHint().width(),
                                           anchor->height())));
}

// The host is taken by value, so the coroutine keeps its own reference during the wait. The row
// whose menu started it may be gone by the time the answer comes.
Task<void> HostsScreen::startNewSession(HostPtr host) {
    QPointer<HostsScreen> self(this);
    Task<std::optional<NewSession>> asking = askNewSession(self.data(), host, state_);
    const std::optional<NewSession> request = co_await asking;
    if (!request || !self) co_return;
    TerminalTarget target(host);
    target.newSession = *request;
    // Tested only now because the callback can be replaced while the dialog is open.
    if (self->openTerminal_) self->openTerminal_(std::move(target));
}

Task<void> HostsScreen::confirmDelete(HostPtr host) {
    const AppLocalizations& l10n = texts();
    // Copied out before the question. What follows the wait uses only this pointer and the host,
    // not the screen, which may have been destroyed by then.
    AppState* state = &state_;
    // Deleting here only forgets the server; access is revoked on the server itself.
    const QString text = host->mode == SessionMode::agent ? l10n.deleteAgentHostText() : QString();
    Task<bool> asked = askDestructive(this, l10n.deleteHostTitle(host->name), text,
                                      l10n.cancel(), l10n.deleteAction(),
                                      QStringLiteral("deleteDialog"));
    const bool yes = co_await asked;
    if (!yes) co_return;
    co_await state->remove(host);
}

// A null host opens the form for a new server; otherwise the form edits the given record.
void HostsScreen::openForm(HostPtr host) {
    if (Navigator* navigator = Navigator::of(this))
        navigator->push(new HostFormScreen(state_, std::move(host)));
}

void HostsScreen::openBrowsers() {
    if (Navigator* navigator = Navigator::of(this)) navigator->push(new BrowsersScreen(state_));
}

void HostsScreen::openAgentHelp() {
    if (Navigator* navigator = Navigator::of(this)) navigator->push(new AgentHelpScreen);
}

// Shows the sheet with the ways to add a server, then follows the chosen one. The text given to
// each entry is its key, and the comparisons further down have to match it letter for letter: an
// entry whose key matches no branch would close the sheet and do nothing.
Task<void> HostsScreen::showAddSheet() {
    const AppLocalizations& l10n = texts();
    QPointer<HostsScreen> self(this);
    auto* sheet = new BottomSheet(this);
    addPasteEntry(*sheet);
    // addEntry() takes an IconKind, while these entries use icons from the separate link set. They
    // are created with a plus, which is then replaced.
    const auto withIcon = [](ListTile* entry, LinkIcon icon) {
        entry->setLeading(new LinkIconLabel(icon, 24, Tone::onSurfaceVariant));
    };
    withIcon(sheet->addEntry(IconKind::plus, l10n.scanEntry(), l10n.scanEntrySubtitle(),
                             QStringLiteral("scan")),
             LinkIcon::scan);
    withIcon(sheet->addEntry(IconKind::plus, l10n.connectWithPhone(), l10n.connectWithPhoneSubtitle(),
                             QStringLiteral("link")),
             LinkIcon::phone);
    // Sending needs something to send.
    if (!state_.hosts().empty())
        withIcon(sheet->addEntry(IconKind::plus, l10n.sendServersTitle(), l10n.sendServersSubtitle(),
                                 QStringLiteral("send")),
                 LinkIcon::send);
    // Browsers can only open agent sessions.
    if (std::any_of(state_.hosts().begin(), state_.hosts().end(),
                    [](const HostPtr& host) { return host->mode == SessionMode::agent; }))
        sheet->addEntry(IconKind::plus, l10n.browsersTitle(), l10n.browsersSubtitle(), QStringLiteral("browsers"))
            ->setLeading(new BrowserIconLabel(false, 24, nullptr));
    sheet->addEntry(IconKind::edit, l10n.addManually(), l10n.addManuallySubtitle(),
                    QStringLiteral("manual"));
    sheet->addEntry(IconKind::file, l10n.importFromSshConfig(), QString(),
                    QStringLiteral("import-ssh"));
    sheet->addEntry(IconKind::folder, l10n.importFromPutty(), l10n.importFromPuttySubtitle(),
                    QStringLiteral("import-putty"));
    sheet->addEntry(IconKind::help, l10n.agentHelpLink(), QString(), QStringLiteral("help"));
    std::optional<QString> choice;
    // A sheet that ends without giving an answer throws BrokenPromise. There is nothing to carry
    // out then, so the flow ends quietly.
    try {
        choice = co_await sheet->run();
    } catch (const BrokenPromise&) {
        co_return;
    }
    // Also stops when another page has come on top in the meantime, so that no dialog or page
    // opens for a screen the user has left.
    if (!self || !choice || !self->isCurrentPage()) co_return;
    if (*choice == QStringLiteral("paste"))
        co_await pastePairingCode(self.data(), self->state_);
    else if (*choice == QStringLiteral("scan"))
        co_await self->scanCode();
    else if (*choice == QStringLiteral("link"))
        co_await self->linkWithPhone();
    else if (*choice == QStringLiteral("send"))
        co_await enterLinkCode(self.data(), self->state_);
    else if (*choice == QStringLiteral("browsers"))
        self->openBrowsers();
    else if (*choice == QStringLiteral("manual"))
        self->openForm(nullptr);
    else if (*choice == QStringLiteral("import-ssh"))
        startServerImport(self, self->state_, ImportSource::sshConfig);
    else if (*choice == QStringLiteral("import-putty"))
        startServerImport(self, self->state_, ImportSource::putty);
    else if (*choice == QStringLiteral("help"))
        self->openAgentHelp();
}

// Used by the button of the empty state and by the add sheet. The link screen may give back a host
// to open, in which case its terminal starts right away; a null result ends the flow.
Task<void> HostsScreen::linkWithPhone() {
    QPointer<HostsScreen> self(this);
    Task<HostPtr> linking = openLinkScreen(self.data(), state_);
    const HostPtr open = co_await linking;
    if (!open || !self || !self->isCurrentPage() || !self->openTerminal_) co_return;
    self->openTerminal_(TerminalTarget(open));
}

Task<void> HostsScreen::scanCode() {
    QPointer<HostsScreen> self(this);
    Task<std::optional<QString>> scanning = openScanScreen(self.data());
    const std::optional<QString> text = co_await scanning;
    if (!text || !self || !self->isCurrentPage()) co_return;
    // Pairing codes pair; device links go on to the link screens.
    co_await pairFromText(self.data(), self->state_, *text, false);
}

// Not a coroutine itself: it hands back the task made by pairFromText(), so the caller decides
// whether to wait for it or detach it.
Task<void> HostsScreen::pairLink(QString link) {
    return pairFromText(this, state_, std::move(link), true);
}

// Puts the button 16 pixels from the right and bottom edges. On a screen of 800 by 600, a button
// of 140 by 48 gets its corner at 644, 536. Raising it keeps it above the list.
void HostsScreen::placeAddButton() {
    const QSize size = addButton_->sizeHint();
    addButton_->setGeometry(width() - size.width() - 16, height() - size.height() - 16,
                            size.width(), size.height());
    addButton_->raise();
}

// No layout moves the floating button, so it has to follow each change of size here.
void HostsScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeAddButton();
}

// The Navigator is looked up when the screen is shown, since a screen may not be inside one yet
// while it is constructed. The screen can be shown many times, and Qt::UniqueConnection keeps the
// signal connected just once.
void HostsScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (Navigator* navigator = Navigator::of(this))
        connect(navigator, &Navigator::pagesChanged, this, &HostsScreen::pagesChanged,
                Qt::UniqueConnection);
    // Called directly as well, because being shown need not come with a change of pages.
    pagesChanged();
}

void HostsScreen::pagesChanged() {
    // Shown, or back on top after the page above was left: the question may be due now.
    if (isCurrentPage()) maybeAskDiagConsent(this, state_);
}

}  // namespace ostrel
