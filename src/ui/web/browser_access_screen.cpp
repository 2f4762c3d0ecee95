/*
 * Lets the user choose servers, a duration, view-only access and a transport, hands the choice to
 * a WebLetIn flow and shows how each server fared. The page goes through choosing, sending and
 * done, told apart by sending_ and result_. The refresh functions derive the widgets from the
 * fields, so code that changes the state sets the fields first and refreshes afterwards. One
 * button serves all phases: it starts letIn(), shows progress, and at the end closes the page or
 * puts the bridge screen in its place.
 */
#include "ui/web/browser_access_screen.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/app_state.h"
#include "core/agent_sessions/agent_session_info.h"
#include "core/describe/describe_error.h"
#include "core/devicekeys/device_key_sender.h"
#include "core/diag/diag.h"
#include "l10n/app_localizations.h"
#include "ui/kit/buttons.h"
#include "ui/kit/containers.h"
#include "ui/kit/labels.h"
#include "ui/kit/list_tile.h"
#include "ui/kit/segmented_button.h"
#include "ui/kit/style.h"
#include "ui/kit/switch.h"
#include "ui/kit/title_bar.h"
#include "ui/link/busy_indicator.h"
#include "ui/link/floating_action.h"
#include "ui/link/device_link_flow.h"
#include "ui/link/link_banner.h"
#include "ui/link/link_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/web/bridge_screen.h"
#include "ui/web/web_context.h"

namespace ostrel {

namespace {

constexpr int kMaxContentWidth = 760;
// Bottom margin of the scrolled column, so that the last row can be scrolled clear of the floating
// button.
constexpr int kRoomForButton = 88;
// In hours. Each number is also the value of its segment, so currentChanged delivers it ready for
// hours_.
constexpr int kHourChoices[] = {1, 4, 8, 24};

QString addressLine(const Host& host) {
    // A host without addresses reads as the user name and a bare @, since first() must not be
    // called on an empty list.
    return plainServerText(host.user) + u'@' +
           plainServerText(host.addresses.isEmpty() ? QString() : host.addresses.first());
}

QLabel* sectionLabel(const QString& text, QWidget* parent) {
    QLabel* label = plainLabel(text, parent);
    label->setFont(scaledFont(label->font(), 1.0, QFont::DemiBold));
    return label;
}

}  // namespace

BrowserAccessScreen::BrowserAccessScreen(AppState& state, DeviceOffer offer, LinkSecrets secrets,
                                         bool external, QWidget* parent)
    : Page(parent), state_(state), offer_(std::move(offer)), external_(external) {
    setObjectName(QStringLiteral("browserAccess"));
    // Takes offer_ and not the parameter, which has been moved from by now.
    flow_ = std::make_shared<WebLetIn>(offer_, std::move(secrets), linkDeviceLabel(), webContext(state));
    // The usable servers are picked once, here; the rows, the refreshes and letIn() all go by this
    // list, not by later changes to the app's hosts.
    for (const HostPtr& host : state.hosts())
        if (usableForBrowser(*host)) hosts_.push_back(host);
    // A code from outside the app may be someone else's: the user ticks servers on purpose.
    if (!external_)
        for (const HostPtr& host : hosts_) chosen_.insert(host->id);

    const AppLocalizations& l10n = texts();
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(new TitleBar(l10n.browserAccessTitle(), true, this));

    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(16, 8, 16, kRoomForButton);
    layout->setSpacing(8);
    if (external_) layout->addWidget(linkFromOutsideBanner(column));
    // The name arrives from the browser: cleaned when the offer was read.
    QLabel* header = plainLabel(
        l10n.browserAccessHeader(plainServerText(QString::fromStdString(offer_.name()))), column, true);
    header->setObjectName(QStringLiteral("browserHeader"));
    header->setFont(scaledFont(header->font(), 1.25, QFont::DemiBold));
    layout->addWidget(header);
    QLabel* explanation = plainLabel(l10n.browserAccessText(), column, true);
    setStyleRole(explanation, "secondary");
    layout->addWidget(explanation);

    auto* hoursRow = new QHBoxLayout;
    hoursRow->setSpacing(16);
    hoursRow->setContentsMargins(0, 8, 0, 0);
    hoursRow->addWidget(sectionLabel(l10n.browserAccessFor(), column));
    hoursChoice_ = new SegmentedButton(column);
    hoursChoice_->setObjectName(QStringLiteral("browserHours"));
    for (const int hours : kHourChoices) hoursChoice_->addSegment(l10n.browserHours(hours), hours);
    hoursChoice_->setCurrent(hours_);
    connect(hoursChoice_, &SegmentedButton::currentChanged, this, [this](int hours) { hours_ = hours; });
    hoursRow->addWidget(hoursChoice_);
    hoursRow->addStretch(1);
    layout->addLayout(hoursRow);

    auto* viewTile = new SwitchTile(l10n.browserViewOnly(), l10n.browserViewOnlyText(), column);
    viewTile->setObjectName(QStringLiteral("browserViewOnly"));
    viewTile_ = viewTile;
    viewSwitch_ = viewTile->control();
    // toggled is fine here, unlike for the server boxes: no refresh sets this switch, so view_
    // follows it however it is changed.
    connect(viewSwitch_, &QAbstractButton::toggled, this, [this](bool on) { view_ = on; });
    layout->addWidget(viewTile);

    transports_ = new QButtonGroup(this);
    // The radio buttons sit in different tiles, and Qt's own exclusivity only covers buttons with
    // the same parent, so the group has to join them.
    transports_->setExclusive(true);
    layout->addWidget(transportTile(l10n.browserThroughRelay(), l10n.browserThroughRelayText(),
                                    WebTransport::relay));
    layout->addWidget(transportTile(l10n.browserThroughPhone(), l10n.browserThroughPhoneText(),
                                    WebTransport::phone));
    // The ids are the enum values that transportTile() gave to addButton(), so the cast simply
    // turns them back.
    connect(transports_, &QButtonGroup::idClicked, this,
            [this](int id) { transport_ = static_cast<WebTransport>(id); });

    // Without a usable server chosen_ stays empty as well, so the button below remains disabled.
    if (hosts_.empty()) {
        QLabel* none = plainLabel(l10n.browserNoServer(), column, true);
        none->setObjectName(QStringLiteral("browserNoServer"));
        setStyleRole(none, "secondary");
        layout->addWidget(none);
    }
    auto* rowsBox = new QWidget(column);
    auto* rows = new QVBoxLayout(rowsBox);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    layout->addWidget(rowsBox);
    for (const HostPtr& host : hosts_) {
        // Must come before the lookup on the next line: rows_[] on an unknown id would insert a
        // default row instead of failing.
        addRow(host);
        rows->addWidget(rows_[host->id].tile);
    }

    resultText_ = plainLabel({}, column, true);
    resultText_->setObjectName(QStringLiteral("browserResult"));
    resultText_->setFont(scaledFont(resultText_->font(), 1.05, QFont::Medium));
    resultText_->hide();
    layout->addWidget(resultText_);
    layout->addStretch(1);
    outer->addWidget(plainScrollArea(centered(column, kMaxContentWidth, nullptr), this), 1);

    fab_ = new FloatingAction(QStringLiteral("browserButton"), QStringLiteral("browserProgress"), this);
    button_ = fab_->button();
    connect(button_, &QPushButton::clicked, this, [this] { clicked(); });

    // The flow can outlive the page; with the page as receiver, Qt ends the connection when the
    // page is destroyed. An id that is not in hosts_ changes nothing.
    connect(flow_.get(), &WebLetIn::rowChanged, this, [this](const QString& hostId) {
        for (const HostPtr& host : hosts_)
            if (host->id == hostId) refreshRow(host);
    });
    // Last, because these two touch the rows, the choices and the button made above.
    refreshChoices();
    refreshButton();
}

QWidget* BrowserAccessScreen::transportTile(const QString& title, const QString& text,
                                            WebTransport transport) {
    auto* tile = new ListTile;
    tile->setObjectName(transport == WebTransport::relay ? QStringLiteral("transportRelay")
                                                         : QStringLiteral("transportPhone"));
    auto* radio = new QRadioButton(tile);
    radio->setAccessibleName(title);
    // Takes the starting choice from transport_, before idClicked is connected in the constructor.
    radio->setChecked(transport == transport_);
    transports_->addButton(radio, static_cast<int>(transport));
    tile->setLeading(radio);
    tile->setTitle(title);
    QLabel* subtitle = plainLabel(text, tile, true);
    setStyleRole(subtitle, "secondary");
    tile->textColumn()->addWidget(subtitle);
    tile->setClickable(true);
    // Goes through click() because setChecked() would not make the group emit idClicked, and
    // transport_ would keep its old value.
    connect(tile, &ListTile::clicked, radio, [radio] {
        if (radio->isEnabled()) radio->click();
    });
    return tile;
}

void BrowserAccessScreen::addRow(const HostPtr& host) {
    Row row;
    row.tile = new ListTile;
    row.tile->setObjectName(QStringLiteral("browserRow"));
    row.tile->setProperty("hostId", host->id);
    row.tile->setTitle(plainServerText(host->name));
    row.tile->titleLabel()->setFont(scaledFont(row.tile->titleLabel()->font(), 1.05, QFont::DemiBold));
    auto* address = new ElidedLabel(addressLine(*host), row.tile);
    setStyleRole(address, "secondary");
    row.tile->textColumn()->addWidget(address);
    row.failure = plainLabel({}, row.tile, true);
    row.failure->setObjectName(QStringLiteral("browserFailure"));
    setStyleRole(row.failure, "error");
    row.failure->hide();
    row.tile->textColumn()->addWidget(row.failure);
    row.box = new QCheckBox(row.tile);
    row.box->setObjectName(QStringLiteral("browserCheck"));
    row.box->setAccessibleName(plainServerText(host->name));
    row.tile->setTrailing(row.box);
    // The closures look the row up by id when they run, since the local row is gone once this
    // function returns.
    const QString id = host->id;
    // chosen_ is the truth and the box only shows it. clicked leaves out the setChecked() calls of
    // refreshChoices(), so a refresh does not edit the set it reads from.
    connect(row.box, &QCheckBox::clicked, this, [this, id](bool checked) {
        if (checked)
            chosen_.insert(id);
        else
            chosen_.remove(id);
        refreshButton();
    });
    connect(row.tile, &ListTile::clicked, this, [this, id] {
        // click() emits the box's clicked signal, so a click on the tile changes chosen_ just as
        // one on the box does.
        if (QCheckBox* box = rows_[id].box; box->isEnabled()) box->click();
    });
    // The row has to be stored first, because refreshRow() finds it through rows_.
    rows_.insert(id, row);
    refreshRow(host);
}

void BrowserAccessScreen::refreshRow(const HostPtr& host) {
    Row& row = rows_[host->id];
    // Until letIn() has begun, rows show idle without asking the flow.
    const LinkStatus status = begun_ ? flow_->status(host->id) : LinkStatus::idle;
    // A new widget is made on each refresh, because the statuses use different widget classes and
    // one cannot be turned into another.
    QWidget* icon = nullptr;
    switch (status) {
        case LinkStatus::idle: icon = new IconLabel(IconKind::infinity, 24, Tone::primary); break;
        case LinkStatus::working: icon = new BusyIndicator(24); break;
        case LinkStatus::ok: icon = new LinkIconLabel(LinkIcon::check, 24, Tone::success); break;
        case LinkStatus::failed: icon = new LinkIconLabel(LinkIcon::failed, 24, Tone::error); break;
    }
    icon->setObjectName(QStringLiteral("browserRowIcon"));
    icon->setProperty("status", static_cast<int>(status));
    row.tile->setLeading(icon);
    // Only a failed row asks for a text; for the others it is empty, which also hides the label.
    const QString failure = status == LinkStatus::failed ? flow_->failure(host->id) : QString();
    row.failure->setText(failure);
    row.failure->setVisible(!failure.isEmpty());
}

void BrowserAccessScreen::refreshChoices() {
    // Choices are open only before sending. letIn() takes its copy of them at the start, so a
    // later change would show something that was not sent.
    const bool open = !sending_ && !result_;
    for (const HostPtr& host : hosts_) {
        Row& row = rows_[host->id];
        // For a code from outside chosen_ starts empty, so the boxes start unticked.
        row.box->setChecked(chosen_.contains(host->id));
        row.box->setEnabled(open);
        row.tile->setClickable(open);
    }
    hoursChoice_->setEnabled(open);
    viewTile_->setEnabled(open);
    for (QAbstractButton* radio : transports_->buttons()) {
        radio->setEnabled(open);
        // The tile is found as the radio button's parent; if the parent is something else, the
        // cast gives null and only the radio button is switched.
        if (auto* tile = qobject_cast<ListTile*>(radio->parentWidget())) tile->setClickable(open);
    }
}

void BrowserAccessScreen::refreshButton() {
    const AppLocalizations& l10n = texts();
    const ColorScheme& scheme = currentColorScheme();
    if (result_) {
        // An attempt can end with a text but no grant, for example after an exception; the button
        // then offers to finish, not to start a bridge.
        const bool bridge = grant_ && grant_->transport == WebTransport::phone;
        button_->setText(bridge ? l10n.browserStartBridge() : l10n.linkDoneAction());
        button_->setIcon(QIcon());
        button_->setEnabled(true);
    } else {
        button_->setText(l10n.browserLetIn());
        // Painted in the current scheme's colour, which is why changeEvent() has to call this
        // function again for a new palette.
        button_->setIcon(QIcon(linkIconPixmap(LinkIcon::send, 24, scheme.onPrimaryContainer,
                                              devicePixelRatioF())));
        // At least one server must be ticked, so each tick or untick refreshes the button.
        button_->setEnabled(!sending_ && !chosen_.isEmpty());
    }
    button_->setIconSize(QSize(24, 24));
    fab_->setBusy(sending_);
}

void BrowserAccessScreen::changeEvent(QEvent* event) {
    Page::changeEvent(event);
    // The null test is for palette events that arrive while the constructor has not set button_
    // yet.
    if (event->type() == QEvent::PaletteChange && button_) refreshButton();
}

void BrowserAccessScreen::clicked() {
    Navigator* navigator = Navigator::of(this);
    if (result_) {
        // pop() removes the top page, so this one must be on top for the right page to go.
        if (!navigator || navigator->top() != this) return;
        if (grant_ && grant_->transport == WebTransport::phone) {
            // The bridge screen takes this one's place.
            AppState& state = state_;
            // Copied along with the state reference before pop(), which may end this page; from
            // there on only locals are used.
            const WebGrant grant = *grant_;
            navigator->pop();
            navigator->push(new BridgeScreen(state, grant));
        } else {
            navigator->pop();
        }
        return;
    }
    // Keeps a second letIn() from starting while one is under way, whatever the button's state.
    if (sending_ || chosen_.isEmpty()) return;
    letIn().detach();
}

Task<void> BrowserAccessScreen::letIn() {
    QPointer<BrowserAccessScreen> self(this);
    // The flow lives on with this task: leaving the screen does not stop it halfway.
    const std::shared_ptr<WebLetIn> flow = flow_;
    WebLetInChoice choice;
    // Walks hosts_ and not chosen_, so the servers go out in the order shown: with A, B and C
    // listed and C and A ticked, the flow gets A, then C.
    for (const HostPtr& host : hosts_)
        if (chosen_.contains(host->id)) choice.hosts.push_back(host);
    choice.hours = hours_;
    choice.view = view_;
    choice.transport = transport_;
    sending_ = true;
    // begun_ is not reset afterwards, so the rows go on showing the flow's statuses when the work
    // is done.
    begun_ = true;
    refreshChoices();
    refreshButton();
    // Has to stand before the call below, which moves choice away.
    Diag::write(QStringLiteral("browser access: %1 servers, %2 h").arg(choice.hosts.size()).arg(choice.hours));
    WebLetInResult result;
    try {
        Task<WebLetInResult> running = flow->letIn(std::move(choice));
        result = co_await running;
    } catch (...) {
        // The error text takes the place of a result, so a thrown error ends in the same done
        // phase as a normal return.
        result.text = describeError(texts(), std::current_exception());
    }
    // The page may have been closed during the await, so from here on members are reached only
    // through self.
    if (!self) co_return;
    self->sending_ = false;
    self->result_ = result.text;
    self->grant_ = result.grant;
    self->resultText_->setText(result.text);
    self->resultText_->show();
    // Shows the final status of the rows even where no rowChanged arrived for them.
    for (const HostPtr& host : self->hosts_) self->refreshRow(host);
    self->refreshChoices();
    self->refreshButton();
}

}  // namespace ostrel
