/*
 * Shows a row with a check box for each server, sends the ticked ones to another device through a
 * DeviceSend and shows the outcome. The selection lives in choice_ and the boxes mirror it: a
 * click changes choice_, then refreshChecks() and refreshButton() redraw from it. During a send,
 * rowChanged redraws single rows. The page moves one way, from choosing, through sending_, to a
 * set result_; after that the same button leaves the page.
 */
#include "ui/link/send_to_device_screen.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/app_state.h"
#include "core/agent_sessions/agent_session_info.h"
#include "core/describe/describe_error.h"
#include "core/diag/diag.h"
#include "core/errors/errors.h"
#include "l10n/app_localizations.h"
#include "ui/kit/buttons.h"
#include "ui/kit/containers.h"
#include "ui/kit/labels.h"
#include "ui/kit/list_tile.h"
#include "ui/kit/snack_bar.h"
#include "ui/kit/style.h"
#include "ui/kit/title_bar.h"
#include "ui/link/busy_indicator.h"
#include "ui/link/floating_action.h"
#include "ui/link/link_banner.h"
#include "ui/link/link_icons.h"
#include "ui/theme/app_theme.h"

namespace ostrel {

namespace {

constexpr int kMaxContentWidth = 760;
// Bottom margin of the content, so that the last row can be scrolled clear of the floating button.
constexpr int kRoomForButton = 88;

// "user@address", and the nearest jump host when there is one.
QString addressLine(const Host& host, const std::vector<HostPtr>& jumps) {
    // A host without addresses gives "user@" with nothing after it.
    QString line = plainServerText(host.user) + u'@' +
                   plainServerText(host.addresses.isEmpty() ? QString() : host.addresses.first());
    // Only the first hop is named: for a host reached through B and then C, the line ends with B.
    if (!jumps.empty())
        line += QStringLiteral(" · ") + texts().importVia(plainServerText(jumps.front()->name));
    return line;
}

}  // namespace

// choice_ keeps the list of hosts as it was on opening, so later additions get no row. Jump chains
// are asked of `state` on each call, so `state` must outlive the page.
SendToDeviceScreen::SendToDeviceScreen(AppState& state, DeviceOffer offer, bool external,
                                       std::shared_ptr<DeviceSend> sender, QWidget* parent)
    : Page(parent),
      state_(state),
      offer_(std::move(offer)),
      external_(external),
      sender_(std::move(sender)),
      choice_(state.hosts(), [&state](const Host& host) { return state.jumpChain(host); }, external) {
    setObjectName(QStringLiteral("sendToDevice"));
    const AppLocalizations& l10n = texts();
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(new TitleBar(l10n.sendServersTitle(), true, this));

    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(16, 8, 16, kRoomForButton);
    layout->setSpacing(8);
    if (external_) layout->addWidget(linkFromOutsideBanner(column));
    // The name arrives from the other device: cleaned when the offer was read.
    QLabel* header = plainLabel(
        l10n.sendToDeviceHeader(plainServerText(QString::fromStdString(offer_.name()))), column, true);
    header->setObjectName(QStringLiteral("sendHeader"));
    header->setFont(scaledFont(header->font(), 1.25, QFont::DemiBold));
    layout->addWidget(header);
    QLabel* explanation = plainLabel(l10n.sendToDeviceText(), column, true);
    setStyleRole(explanation, "secondary");
    layout->addWidget(explanation);

    auto* rowsBox = new QWidget(column);
    rows_ = new QVBoxLayout(rowsBox);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(0);
    for (const HostPtr& host : choice_.hosts()) addRow(host);
    layout->addWidget(rowsBox);

    resultText_ = plainLabel({}, column, true);
    resultText_->setObjectName(QStringLiteral("sendResult"));
    resultText_->setFont(scaledFont(resultText_->font(), 1.05, QFont::Medium));
    resultText_->hide();
    layout->addWidget(resultText_);
    layout->addStretch(1);
    outer->addWidget(plainScrollArea(centered(column, kMaxContentWidth, nullptr), this), 1);

    fab_ = new FloatingAction(QStringLiteral("sendButton"), QStringLiteral("sendingProgress"), this);
    button_ = fab_->button();
    connect(button_, &QPushButton::clicked, this, [this] { clicked(); });

    // With `this` as the context, the connection ends with the page, even though a running send
    // can keep the sender alive longer.
    if (sender_)
        connect(sender_.get(), &DeviceSend::rowChanged, this, [this](const QString& hostId) {
            // Looking the id up among the listed hosts also makes sure it has a row; refreshRow()
            // would otherwise work on an empty Row with null widgets.
            for (const HostPtr& host : choice_.hosts())
                if (host->id == hostId) refreshRow(host);
        });
    // addRow() fills in only the icon and the note; the ticks and the enabled state of the boxes
    // are first set here.
    refreshChecks();
    refreshButton();
}

void SendToDeviceScreen::addRow(const HostPtr& host) {
    Row row;
    row.tile = new ListTile;
    row.tile->setObjectName(QStringLiteral("sendRow"));
    row.tile->setProperty("hostId", host->id);
    row.tile->setTitle(plainServerText(host->name));
    row.tile->titleLabel()->setFont(scaledFont(row.tile->titleLabel()->font(), 1.05, QFont::DemiBold));
    auto* address = new ElidedLabel(addressLine(*host, choice_.jumpChain(*host)), row.tile);
    address->setObjectName(QStringLiteral("sendAddress"));
    setStyleRole(address, "secondary");
    row.tile->textColumn()->addWidget(address);
    row.note = plainLabel({}, row.tile, true);
    row.note->setObjectName(QStringLiteral("sendNote"));
    row.tile->textColumn()->addWidget(row.note);
    row.box = new QCheckBox(row.tile);
    row.box->setObjectName(QStringLiteral("sendCheck"));
    row.box->setAccessibleName(plainServerText(host->name));
    row.tile->setTrailing(row.box);
    const QString id = host->id;
    // The user's own change of a box; refreshChecks sets them without a click.
    connect(row.box, &QCheckBox::clicked, this, [this, id](bool checked) {
        // One click can change several boxes: ticking a server ticks its jump hosts, and clearing
        // a jump host clears the servers behind it. That is why all rows are refreshed and not
        // just this one.
        choice_.setChosen(id, checked);
        refreshChecks();
        refreshButton();
    });
    connect(row.tile, &ListTile::clicked, this, [this, id] {
        const Row& clickedRow = rowWidgets_[id];
        // click() toggles the box and emits clicked, so a click on the tile takes the same path as
        // one on the box. setChecked() would change the tick without telling choice_.
        if (clickedRow.box->isEnabled()) clickedRow.box->click();
    });
    rows_->addWidget(row.tile);
    // The row has to be in the map before refreshRow(), which finds it by id.
    rowWidgets_.insert(host->id, row);
    refreshRow(host);
}

// Redraws the icon and the note of one row from the sender's status; without a sender every row
// counts as idle. The check box is left to refreshChecks().
void SendToDeviceScreen::refreshRow(const HostPtr& host) {
    Row& row = rowWidgets_[host->id];
    const AppLocalizations& l10n = texts();
    const SendRowStatus status = sender_ ? sender_->status(host->id) : SendRowStatus::idle;
    QWidget* icon = nullptr;
    switch (status) {
        case SendRowStatus::idle: {
            const bool agent = host->mode == SessionMode::agent;
            icon = new IconLabel(agent ? IconKind::infinity : IconKind::terminal, 24,
                                 agent ? Tone::primary : Tone::onSurfaceVariant);
            break;
        }
        case SendRowStatus::working: icon = new BusyIndicator(24); break;
        case SendRowStatus::ok: icon = new LinkIconLabel(LinkIcon::check, 24, Tone::success); break;
        case SendRowStatus::failed: icon = new LinkIconLabel(LinkIcon::failed, 24, Tone::error); break;
    }
    icon->setObjectName(QStringLiteral("sendRowIcon"));
    icon->setProperty("status", static_cast<int>(status));
    row.tile->setLeading(icon);
    row.icon = icon;

    QString note;
    const char* role = "secondary";
    // A missing pinned key comes first, as it explains why the box cannot be ticked, whatever the
    // status says.
    if (!choice_.usable(*host)) {
        note = l10n.noPinnedHostKey();
    } else if (status == SendRowStatus::failed) {
        // sender_ is not null here: without a sender the status is idle, never failed.
        note = sender_->failure(host->id);
        role = "error";
    } else {
        note = host->mode == SessionMode::agent ? l10n.persistentSessions() : l10n.noAgentKeyNote();
    }
    row.note->setText(note);
    setStyleRole(row.note, role);
}

void SendToDeviceScreen::refreshChecks() {
    // The boxes can be changed only before the send. result_ is not cleared again, so they stay
    // locked afterwards.
    const bool open = !sending_ && !result_;
    for (const HostPtr& host : choice_.hosts()) {
        Row& row = rowWidgets_[host->id];
        const bool usable = choice_.usable(*host);
        row.box->setChecked(choice_.isChosen(host->id));
        row.box->setEnabled(open && usable);
        row.tile->setClickable(open && usable);
        // Follows usability alone, so the rows of usable servers are not greyed out while their
        // progress is shown.
        row.tile->setEnabled(usable);
    }
}

void SendToDeviceScreen::refreshButton() {
    const AppLocalizations& l10n = texts();
    const ColorScheme& scheme = currentColorScheme();
    // An error text is a result too, so after a failed send the button also offers to leave, not
    // to send again.
    if (result_) {
        button_->setText(l10n.linkDoneAction());
        button_->setIcon(QIcon());
        button_->setEnabled(true);
    } else {
        button_->setText(l10n.addDeviceAction());
        button_->setIcon(QIcon(linkIconPixmap(LinkIcon::send, 24, scheme.onPrimaryContainer,
                                              devicePixelRatioF())));
        button_->setEnabled(!sending_ && choice_.anyChosen());
    }
    button_->setIconSize(QSize(24, 24));
    fab_->setBusy(sending_);
}

void SendToDeviceScreen::changeEvent(QEvent* event) {
    Page::changeEvent(event);
    // The button's icon is drawn in the scheme's colour.
    if (event->type() == QEvent::PaletteChange && button_) refreshButton();
}

void SendToDeviceScreen::clicked() {
    if (result_) {
        if (Navigator* navigator = Navigator::of(this); navigator && navigator->top() == this)
            navigator->pop();
        return;
    }
    // sending_ keeps a second send from starting while one is running; without a sender a click
    // does nothing.
    if (sending_ || !choice_.anyChosen() || !sender_) return;
    send().detach();
}

Task<void> SendToDeviceScreen::send() {
    QPointer<SendToDeviceScreen> self(this);
    // The sender lives on with this task: leaving the screen does not stop a send halfway.
    const std::shared_ptr<DeviceSend> sender = sender_;
    std::vector<HostPtr> chosen = choice_.chosen();
    // Set before the first co_await, so that the boxes and the button are already locked when
    // control returns to the event loop.
    sending_ = true;
    refreshChecks();
    refreshButton();
    // The count is logged before the list is moved into send().
    Diag::write(QStringLiteral("send to device: %1 servers").arg(chosen.size()));
    QString result;
    try {
        Task<QString> sending = sender->send(std::move(chosen));
        result = co_await sending;
    } catch (...) {
        // A failure becomes the result text and goes on through the same steps as a success. If
        // the exception escaped, sending_ would stay true and the page would remain locked.
        result = describeError(texts(), std::current_exception());
    }
    // The send is over, but the page may have been left meanwhile; then there is nothing to
    // update. Below this line members are reached through `self`.
    if (!self) co_return;
    self->sending_ = false;
    self->result_ = result;
    self->resultText_->setText(result);
    self->resultText_->show();
    for (const HostPtr& host : self->choice_.hosts()) self->refreshRow(host);
    self->refreshChecks();
    self->refreshButton();
}

}  // namespace ostrel
