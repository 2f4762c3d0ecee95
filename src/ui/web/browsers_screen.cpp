/*
 * Lists the web grants as rows and lets the user end one. load() reads the list and shows it, and
 * when the screen opens it then sweeps and shows the swept list; both lists pass through show(),
 * which stores them and calls rebuild(). rebuild() throws the rows away and makes them anew from
 * grants_ and ending_, so a change is made by setting a field and rebuilding, not by editing a
 * row. The coroutines can outlive the screen, so after waiting they check a QPointer before they
 * touch its members.
 */
#include "ui/web/browsers_screen.h"

#include <QDateTime>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/app_state.h"
#include "core/agent_sessions/agent_session_info.h"
#include "core/diag/diag.h"
#include "core/errors/errors.h"
#include "core/updates/update_manifest.h"
#include "core/web/web_access.h"
#include "l10n/app_localizations.h"
#include "ui/kit/buttons.h"
#include "ui/kit/containers.h"
#include "ui/kit/icons.h"
#include "ui/kit/labels.h"
#include "ui/kit/list_tile.h"
#include "ui/kit/style.h"
#include "ui/kit/title_bar.h"
#include "ui/link/busy_indicator.h"
#include "ui/web/app_web_grants.h"
#include "ui/web/bridge_screen.h"
#include "ui/web/web_context.h"

namespace ostrel {

namespace {

constexpr int kMaxContentWidth = 760;
constexpr int kIconSize = 24;

// An open eye: the browser may only watch.
void drawEye(QPainter& p) {
    // A quadratic curve goes only halfway to its control point: from y 12 towards 2.5 the upper
    // lid peaks at 7.25, and the lower one mirrors it at 16.75. The pupil, from 9 to 15, therefore
    // stays clear of both lids.
    QPainterPath lids;
    lids.moveTo(2.5, 12);
    lids.quadTo(12, 2.5, 21.5, 12);
    lids.quadTo(12, 21.5, 2.5, 12);
    p.drawPath(lids);
    p.drawEllipse(QPointF(12, 12), 3, 3);
}

// A globe with its meridian and parallels: the browser may type.
void drawWeb(QPainter& p) {
    p.drawEllipse(QPointF(12, 12), 9.5, 9.5);
    p.drawEllipse(QPointF(12, 12), 4, 9.5);
    p.drawLine(QPointF(2.5, 12), QPointF(21.5, 12));
    // The parallels lie 4.5 above and below the centre, where a circle of radius 9.5 reaches about
    // 8.4 to each side. Lines from 4 to 20 thus end just inside the outline.
    p.drawLine(QPointF(4, 7.5), QPointF(20, 7.5));
    p.drawLine(QPointF(4, 16.5), QPointF(20, 16.5));
}

// Times of day as the user reads them: the system's format when it speaks the app's
// language (24-hour English stays 24-hour), the language's own otherwise.
QLocale timeLocale() {
    const QLocale app(texts().localeName());
    const QLocale system = QLocale::system();
    // Only the language is compared, not the territory: with the app in English, a British English
    // system keeps its own format, while a German system gives way to the app's.
    return system.language() == app.language() ? system : app;
}

QString grantLine(const WebGrant& grant) {
    const AppLocalizations& l10n = texts();
    // `until` counts seconds since the epoch and becomes local time here. Only the time of day is
    // kept, so the line carries no date.
    const QTime end = QDateTime::fromSecsSinceEpoch(grant.until).time();
    QString line = l10n.browserUntil(timeLocale().toString(end, QLocale::ShortFormat)) +
                   QStringLiteral(" · ") + l10n.browserServerCount(int(grant.servers.size()));
    if (grant.transport == WebTransport::phone) line += QStringLiteral(" · ") + l10n.browserThroughPhone();
    return line;
}

}  // namespace

BrowserIconLabel::BrowserIconLabel(bool viewOnly, int size, QWidget* parent)
    : QLabel(parent), viewOnly_(viewOnly), size_(size) {
    setObjectName(viewOnly ? QStringLiteral("browserViewIcon") : QStringLiteral("browserWebIcon"));
    setFixedSize(size, size);
    render();
}

void BrowserIconLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // The tone's colour is baked into the pixmap, so a new palette shows only after drawing again.
    if (event->type() == QEvent::PaletteChange) render();
}

void BrowserIconLabel::render() {
    setPixmap(strokeIcon(size_, toneColor(Tone::onSurfaceVariant), devicePixelRatioF(),
                         [this](QPainter& p) { viewOnly_ ? drawEye(p) : drawWeb(p); }));
}

QString BrowsersScreen::browserClientAddress() {
    // The browser client lives on the update site's host.
    QUrl address = defaultManifestUrl().adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
    // Setting the path replaces the manifest's whole path; of the manifest URL only the scheme,
    // host and port remain.
    address.setPath(QStringLiteral("/ostrel-ssh/web"));
    return address.toString();
}

BrowsersScreen::BrowsersScreen(AppState& state, QWidget* parent) : Page(parent), state_(state) {
    setObjectName(QStringLiteral("browsersScreen"));
    const AppLocalizations& l10n = texts();
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(new TitleBar(l10n.browsersTitle(), true, this));

    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(16, 8, 16, 16);
    layout->setSpacing(12);
    QLabel* explanation = plainLabel(l10n.browsersExplanation(), column, true);
    explanation->setObjectName(QStringLiteral("browsersExplanation"));
    setStyleRole(explanation, "secondary");
    layout->addWidget(explanation);
    note_ = plainLabel(l10n.browsersUnreachable(), column, true);
    note_->setObjectName(QStringLiteral("browsersNote"));
    setStyleRole(note_, "error");
    note_->hide();
    layout->addWidget(note_);
    loading_ = new BusyIndicator(32, column);
    loading_->setObjectName(QStringLiteral("browsersLoading"));
    // Visible from the start, as grants_ stays unset until the first show().
    layout->addWidget(loading_, 0, Qt::AlignHCenter);
    empty_ = plainLabel(l10n.browsersEmpty(browserClientAddress()), column, true);
    empty_->setObjectName(QStringLiteral("browsersEmpty"));
    // Selectable, so that the address in the text can be copied.
    empty_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    empty_->hide();
    layout->addWidget(empty_);
    rowsBox_ = new QWidget(column);
    rows_ = new QVBoxLayout(rowsBox_);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(0);
    layout->addWidget(rowsBox_);
    layout->addStretch(1);
    outer->addWidget(plainScrollArea(centered(column, kMaxContentWidth, nullptr), this), 1);

    // There may be no running AppWebGrants, hence the check. With `this` as the context object the
    // connection ends with the screen. A grant ended by the timer needs only a new reading of the
    // list, not another sweep.
    if (AppWebGrants* running = AppWebGrants::running())
        connect(&running->timer(), &WebGrantTimer::grantEnded, this, [this] { load(false).detach(); });
    load(true).detach();
}

const std::vector<WebGrant>& BrowsersScreen::grants() const {
    // The method returns a reference, so it needs a lasting empty list to point to before the
    // first load. isLoading() tells that case from a loaded list with no grants.
    static const std::vector<WebGrant> none;
    return grants_ ? *grants_ : none;
}

// A failed read is logged and still reaches show() with an empty list, so the busy indicator goes
// away. A failed sweep leaves the list from the first step on screen.
Task<void> BrowsersScreen::load(bool sweep) {
    QPointer<BrowsersScreen> self(this);
    // Loads can overlap. If load 1 is still sweeping when the timer starts load 2, loads_ is 2 and
    // load 1's result no longer matches, so it is dropped.
    const int load = ++loads_;
    // Made before the first wait and kept in the coroutine's frame, so the later steps need not go
    // through the screen for it.
    const WebAccessContext context = webContext(state_);
    std::vector<WebGrant> grants;
    try {
        Task<std::vector<WebGrant>> reading = webGrants(context);
        grants = co_await reading;
    } catch (...) {
        Diag::write(QStringLiteral("browsers: grants not readable: ") + errorMessage(std::current_exception()));
    }
    // The screen may have been closed during the wait; from here on `this` must not be used unless
    // self is still set.
    if (!self) co_return;
    if (load == self->loads_) self->show(std::move(grants));
    if (!sweep) co_return;
    self->sweeping_ = true;
    bool swept = false;
    try {
        Task<std::vector<WebGrant>> sweeping = sweepWebGrants(context);
        grants = co_await sweeping;
        swept = true;
    } catch (...) {
        Diag::write(QStringLiteral("browsers: sweep failed: ") + errorMessage(std::current_exception()));
    }
    if (!self) co_return;
    self->sweeping_ = false;
    // An empty swept list is a valid answer, so success needs its own flag. After a failed sweep
    // `grants` may already have been moved into show() and must not be shown again.
    if (!swept) co_return;
    // The sweep may have ended grants: the timer looks at the list again.
    if (AppWebGrants* running = AppWebGrants::running()) running->timer().refresh();
    if (load == self->loads_) self->show(std::move(grants));
}

void BrowsersScreen::show(std::vector<WebGrant> grants) {
    grants_ = std::move(grants);
    rebuild();
}

void BrowsersScreen::rebuild() {
    loading_->setVisible(!grants_);
    // The order matters: grants_ may be read only once it is known to be set.
    empty_->setVisible(grants_ && grants_->empty());
    note_->setVisible(unreachable_);
    // takeAt() hands over the layout item, which must be deleted here, but not its widget. The
    // widget goes through deleteLater() because a rebuild can start from a click on a button
    // inside that very row; it is hidden first, as it lives on until the event loop runs.
    while (QLayoutItem* item = rows_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    if (!grants_) return;
    for (const WebGrant& grant : *grants_) {
        QWidget* added = row(grant);
        rows_->addWidget(added);
        added->show();  // at once, not a frame later: the old row is already gone
    }
}

QWidget* BrowsersScreen::row(const WebGrant& grant) {
    auto* tile = new ListTile(rowsBox_);
    tile->setObjectName(QStringLiteral("browserGrant"));
    tile->setProperty("box", grant.box);
    tile->setLeading(new BrowserIconLabel(grant.view, kIconSize, tile));
    // The name came from the browser's offer.
    tile->setTitle(plainServerText(grant.name));
    tile->titleLabel()->setFont(scaledFont(tile->titleLabel()->font(), 1.05, QFont::DemiBold));
    tile->setSubtitle(grantLine(grant));
    tile->subtitleLabel()->setObjectName(QStringLiteral("browserGrantLine"));

    auto* trailing = new QWidget(tile);
    auto* box = new QHBoxLayout(trailing);
    box->setContentsMargins(0, 0, 0, 0);
    // While a grant is being ended its button gives way to a busy indicator, so the row offers no
    // second click.
    if (ending_.contains(grant.box)) {
        auto* ending = new BusyIndicator(24, trailing);
        ending->setObjectName(QStringLiteral("browserEnding"));
        box->addWidget(ending);
    } else {
        QPushButton* disconnect = outlinedButton(texts().bridgeDisconnect(), trailing);
        disconnect->setObjectName(QStringLiteral("browserDisconnect"));
        disconnect->setCursor(Qt::PointingHandCursor);
        // The grant is captured by value: show() replaces the list, and a reference into it would
        // dangle.
        connect(disconnect, &QPushButton::clicked, this, [this, grant] { end(grant).detach(); });
        box->addWidget(disconnect);
    }
    tile->setTrailing(trailing);
    // Only a grant that travels through the phone has a bridge to open; other rows get no click
    // handler.
    if (grant.transport == WebTransport::phone) {
        tile->setClickable(true);
        connect(tile, &ListTile::clicked, this, [this, grant] { openBridge(grant); });
    }
    return tile;
}

void BrowsersScreen::openBridge(const WebGrant& grant) {
    // Requiring this screen to be on top keeps a second click from stacking another bridge screen.
    if (Navigator* navigator = Navigator::of(this); navigator && navigator->top() == this)
        navigator->push(new BridgeScreen(state_, grant));
}

// Taken by value so that the coroutine owns its grant while rows and lists are replaced during the
// wait.
Task<void> BrowsersScreen::end(WebGrant grant) {
    if (ending_.contains(grant.box)) co_return;
    QPointer<BrowsersScreen> self(this);
    ending_.insert(grant.box);
    rebuild();
    const WebAccessContext context = webContext(state_);
    // Stays false both when endGrant() answers false and when it throws; either way the note
    // appears.
    bool reached = false;
    try {
        Task<bool> ending = endGrant(context, grant);
        reached = co_await ending;
    } catch (...) {
        Diag::write(QStringLiteral("browsers: ending failed: ") + errorMessage(std::current_exception()));
    }
    // Done before the check for the screen, because the timer must learn of the change even if the
    // user has left.
    if (AppWebGrants* running = AppWebGrants::running()) running->timer().refresh();
    if (!self) co_return;
    // Must come before the reload: if the grant is still in the list, its new row then has a
    // button again instead of a busy indicator.
    self->ending_.remove(grant.box);
    if (!reached) self->unreachable_ = true;
    Task<void> reloading = self->load(false);
    co_await reloading;
}

void BrowsersScreen::changeEvent(QEvent* event) {
    Page::changeEvent(event);
    // Rows show times of day in the app's language.
    if (event->type() == QEvent::LanguageChange) rebuild();
}

}  // namespace ostrel
