/*
 * Runs the bridge of one grant for as long as the page exists and shows its state. The constructor
 * builds the widgets, starts the bridge and keeps its task; the bridge's changed signal then leads
 * to refresh(), which derives icon, text and buttons from the bridge and grantEnded_. The grant is
 * ended either when the bridge reports its end or when the user disconnects, and grantEnded_ keeps
 * the second of these from repeating the work. Disconnecting also closes the page, while an end
 * reported by the bridge leaves it open with a text.
 */
#include "ui/web/bridge_screen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/app_state.h"
#include "core/agent_sessions/agent_session_info.h"
#include "core/diag/diag.h"
#include "core/errors/errors.h"
#include "core/web/web_access.h"
#include "core/web/web_bridge.h"
#include "l10n/app_localizations.h"
#include "ui/kit/buttons.h"
#include "ui/kit/containers.h"
#include "ui/kit/labels.h"
#include "ui/kit/list_tile.h"
#include "ui/kit/style.h"
#include "ui/kit/title_bar.h"
#include "ui/link/busy_indicator.h"
#include "ui/terminal/keep_awake.h"
#include "ui/web/bridge_icon.h"
#include "ui/web/web_context.h"

namespace ostrel {

namespace {

constexpr int kMaxContentWidth = 760;

}  // namespace

BridgeScreen::BridgeScreen(AppState& state, WebGrant grant, QWidget* parent)
    : Page(parent), state_(state), grant_(std::move(grant)) {
    setObjectName(QStringLiteral("bridgeScreen"));
    const AppLocalizations& l10n = texts();
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(new TitleBar(l10n.bridgeTitle(), true, this));

    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(16, 8, 16, 16);
    layout->setSpacing(12);

    auto* tile = new ListTile(column);
    tile->setObjectName(QStringLiteral("bridgeTile"));
    linkIcon_ = new BridgeLinkLabel(28, tile);
    linkIcon_->setObjectName(QStringLiteral("bridgeLink"));
    tile->setLeading(linkIcon_);
    // The name came from the browser's offer.
    tile->setTitle(plainServerText(grant_.name));
    tile->titleLabel()->setFont(scaledFont(tile->titleLabel()->font(), 1.1, QFont::DemiBold));
    stateText_ = plainLabel({}, tile, true);
    stateText_->setObjectName(QStringLiteral("bridgeState"));
    setStyleRole(stateText_, "secondary");
    tile->textColumn()->addWidget(stateText_);
    layout->addWidget(tile);

    QLabel* note = plainLabel(l10n.bridgeNote(), column, true);
    note->setObjectName(QStringLiteral("bridgeNote"));
    setStyleRole(note, "secondary");
    layout->addWidget(note);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    disconnect_ = outlinedButton(l10n.bridgeDisconnect(), column);
    disconnect_->setObjectName(QStringLiteral("bridgeDisconnect"));
    disconnect_->setCursor(Qt::PointingHandCursor);
    ending_ = new BusyIndicator(24, column);
    ending_->hide();
    buttons->addWidget(disconnect_);
    buttons->addWidget(ending_);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    layout->addStretch(1);
    outer->addWidget(plainScrollArea(centered(column, kMaxContentWidth, nullptr), this), 1);
    connect(disconnect_, &QPushButton::clicked, this, [this] { disconnectClicked(); });

    // Paired with the release in the destructor; one without the other would upset the balance of
    // holds.
    KeepAwake::acquire();
    bridge_ = new WebBridge(grant_, state_.settings().values().relayUrl, Clock::system(), this);
    // Connected before run() is called, so a change signalled while the bridge starts is not
    // missed.
    connect(bridge_, &WebBridge::changed, this, [this] {
        if (bridge_->ended() && !grantEnded_) endOnce().detach();
        refresh();
    });
    Diag::write(QStringLiteral("bridge screen: open"));
    running_ = bridge_->run();
    refresh();
}

BridgeScreen::~BridgeScreen() {
    // Leaving pauses the browser's connections: nothing is carried without the screen.
    bridge_->stop();
    KeepAwake::release();
}

void BridgeScreen::refresh() {
    const AppLocalizations& l10n = texts();
    const bool ended = bridge_->ended();
    // An ended bridge shows the links apart even if connected() still holds.
    linkIcon_->setLinked(!ended && bridge_->connected());
    QString text;
    // The order matters: the end outranks the connection, and the stream count is read only while
    // connected. Connected with 0 streams reads as ready, with 3 as three connections.
    if (ended)
        text = l10n.bridgeEnded();
    else if (!bridge_->connected())
        text = l10n.bridgeConnecting();
    else if (bridge_->streams() == 0)
        text = l10n.bridgeReady();
    else
        text = l10n.bridgeConnections(bridge_->streams());
    stateText_->setText(text);
    disconnect_->setVisible(!ended);
    // While the grant is being ended the button stays visible but disabled, with the busy
    // indicator beside it; after the bridge has ended both are hidden.
    disconnect_->setEnabled(!grantEnded_);
    ending_->setVisible(!ended && grantEnded_);
}

Task<bool> BridgeScreen::endOnce() {
    grantEnded_ = true;
    // Context and grant are locals of the coroutine because the page may be gone before the await
    // returns; nothing after the await may touch a member.
    const WebAccessContext context = webContext(state_);
    const WebGrant grant = grant_;
    Diag::write(QStringLiteral("bridge screen: ending the grant"));
    try {
        Task<bool> ending = endGrant(context, grant);
        co_return co_await ending;
    } catch (...) {
        // The exception stops here and becomes false, so neither the detached call nor onDone has
        // to deal with it.
        Diag::write(QStringLiteral("bridge screen: ending failed: ") + errorMessage(std::current_exception()));
    }
    co_return false;
}

void BridgeScreen::disconnectClicked() {
    if (grantEnded_) return;
    // The destructor calls stop() again after this, so stop() has to bear a second call.
    bridge_->stop();
    QPointer<BridgeScreen> self(this);
    Task<bool> ending = endOnce();
    refresh();
    ending.onDone([self] {
        if (!self) return;
        // Pops only if this page is still on top; otherwise pop() would take away another page the
        // user has since opened. The result of the ending is not looked at, so the page closes
        // after a failure too.
        if (Navigator* navigator = Navigator::of(self); navigator && navigator->top() == self)
            navigator->pop();
    });
}

}  // namespace ostrel
