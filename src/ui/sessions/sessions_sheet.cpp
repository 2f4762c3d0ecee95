/*
 * Shows a host's sessions and templates in a bottom sheet and turns the row picked into a
 * terminal. The sheet creates a list model, draws the template rows from the host record and asks
 * the model to refresh; each change the model signals redraws the session rows. Every pick goes
 * through choose(), which lets the first one out through onChosen and ignores the rest.
 * showSessions() stores that pick, finishes the bottom sheet and, after its run has ended, builds
 * the terminal target. The dialog flows are coroutines, so they hold guarded pointers and look at
 * them again after a wait.
 */
#include "ui/sessions/sessions_sheet.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/app_state.h"
#include "core/describe/describe_error.h"
#include "l10n/app_localizations.h"
#include "ui/dialogs/connection_dialogs.h"
#include "ui/kit/bottom_sheet.h"
#include "ui/kit/buttons.h"
#include "ui/kit/labels.h"
#include "ui/kit/list_tile.h"
#include "ui/sessions/session_dialogs.h"
#include "ui/sessions/session_icons.h"
#include "ui/sessions/session_row_text.h"
#include "ui/terminal/terminal_tabs_screen.h"
#include "ui/theme/app_theme.h"

namespace ostrel {

namespace {

using namespace std::chrono_literals;

// A turning arc while the list loads.
class Spinner : public QWidget {
public:
    explicit Spinner(QWidget* parent) : QWidget(parent) {
        setFixedSize(32, 32);
        timer_.setInterval(30);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] {
            // Twelve degrees every 30 ms make a full turn in 30 steps, about 0.9 seconds; the
            // modulo keeps the angle between 0 and 348.
            angle_ = (angle_ + 12) % 360;
            update();
        });
    }

protected:
    // The timer runs only between show and hide, so a hidden spinner asks for no repaints.
    void showEvent(QShowEvent*) override { timer_.start(); }
    void hideEvent(QHideEvent*) override { timer_.stop(); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(currentColorScheme().primary, 3, Qt::SolidLine, Qt::RoundCap));
        // QPainter counts angles in sixteenths of a degree, counterclockwise, so the negated start
        // makes the arc turn clockwise. The span is three quarters of a circle, and the inset of 4
        // leaves room for the pen's width of 3.
        p.drawArc(QRectF(4, 4, 24, 24), -angle_ * 16, 270 * 16);
    }

private:
    QTimer timer_;
    int angle_ = 0;
};

// A template row: a tap starts it, a long press (or the context menu) offers to delete it.
class TemplateTile : public ListTile {
public:
    // May be empty; the timer and the context menu both check it before the call.
    std::function<void()> onLongPress;

protected:
    void mousePressEvent(QMouseEvent* event) override {
        // Cleared on each press, or an earlier long press would swallow the release of this one.
        longPressed_ = false;
        // Only the left button arms the timer. Held for 600 ms it offers the deletion while the
        // button is still down.
        if (event->button() == Qt::LeftButton)
            pressTimer_ = Clock::system().startTimer(600ms, [this] {
                longPressed_ = true;
                if (onLongPress) onLongPress();
            });
        ListTile::mousePressEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // A release after 200 ms, say, cancels the timer in time and goes on to the base tile as
        // an ordinary tap.
        pressTimer_.cancel();
        // The release that ends a long press stops here, so one press does not both offer the
        // deletion and start the template.
        if (longPressed_) {
            event->accept();
            return;
        }
        ListTile::mouseReleaseEvent(event);
    }
    void contextMenuEvent(QContextMenuEvent* event) override {
        // Accepting the event keeps it from travelling on to the parent widgets.
        event->accept();
        if (onLongPress) onLongPress();
    }

private:
    TimerHandle pressTimer_;
    bool longPressed_ = false;
};

// A hairline in the theme's colour of the moment.
class Divider : public QWidget {
public:
    explicit Divider(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), currentColorScheme().outlineVariant); }
};

// The header's refresh button, its icon redrawn when the theme changes.
class RefreshButton : public QToolButton {
public:
    explicit RefreshButton(QWidget* parent) : QToolButton(parent) {
        setAutoRaise(true);
        setIconSize(QSize(24, 24));
        render();
    }

protected:
    void changeEvent(QEvent* event) override {
        QToolButton::changeEvent(event);
        // The icon is a pixmap with the theme's colour painted in, so a new palette or style needs
        // a new pixmap, not just a repaint.
        if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) render();
    }

private:
    void render() {
        setIcon(QIcon(sessionIconPixmap(SessionIcon::refresh, 24, currentColorScheme().onSurfaceVariant,
                                        devicePixelRatioF())));
    }
};

// Empties the layout and gets rid of its widgets. A layout item does not own its widget, so the
// two are released separately; takeAt() gives null on an empty layout, which ends the loop.
void clearLayout(QVBoxLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Hidden at once because deleteLater() waits for the event loop, and the old row would
            // stay visible beside the new ones until then. The delay in turn lets a handler of
            // that row finish first.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

}  // namespace

SessionsSheet::SessionsSheet(AppState& state, HostPtr host, Clock& clock, QWidget* parent)
    : QWidget(parent), state_(state), host_(std::move(host)) {
    setObjectName(QStringLiteral("sessionsSheet"));
    const AppLocalizations& l10n = texts();
    QPointer<SessionsSheet> self(this);
    // Both requests below open their connection through this. It holds the host by value and the
    // sheet by a guarded pointer, so a call made after the sheet is gone hands on a null widget;
    // state is held by reference and must outlive the requests.
    const auto open = [&state, host = host_, self]() {
        return state.openClient(host, trustCallbackFor(self.data(), host->name));
    };
    AgentSessionRequests requests{
        [open, &clock](std::optional<QString> kill) { return listAgentSessions(open, kill, &clock); },
        [open, &clock](QString id, AgentControl control, std::optional<QString> user, bool view) {
            return controlAgentSession(open, id, control, user, view, &clock);
        }};
    model_ = new SessionsListModel(host_, requests, [&state] { state.persist().detach(); }, clock, this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 4, 8, 8);
    auto* title = plainLabel(l10n.sessionsOn(host_->name), this);
    title->setObjectName(QStringLiteral("sessionsTitle"));
    QFont font = title->font();
    font.setPointSizeF(font.pointSizeF() * 1.25);
    font.setWeight(QFont::DemiBold);
    title->setFont(font);
    auto* refresh = new RefreshButton(this);
    refresh->setObjectName(QStringLiteral("refreshSessions"));
    refresh->setToolTip(l10n.sessionsRefresh());
    refresh->setAccessibleName(l10n.sessionsRefresh());
    connect(refresh, &QToolButton::clicked, model_, &SessionsListModel::refresh);
    header->addWidget(title, 1);
    header->addWidget(refresh);
    layout->addLayout(header);
    // Sessions and templates have a layout each, so either group can be cleared and refilled
    // without touching the other.
    rows_ = new QVBoxLayout;
    rows_->setSpacing(0);
    layout->addLayout(rows_);
    templates_ = new QVBoxLayout;
    templates_->setSpacing(0);
    layout->addLayout(templates_);

    // Connected before the refresh() below, so that no change it signals is missed.
    connect(model_, &SessionsListModel::changed, this, &SessionsSheet::rebuild);
    connect(model_, &SessionsListModel::controlFailed, this, [self](std::exception_ptr error) {
        if (self) tellControlFailure(self.data(), error).detach();
    });
    // Templates come with the host and need no request, so they can be used while the sessions
    // still load.
    addTemplateRows();
    model_->refresh();
}

SessionsSheet::~SessionsSheet() {
    // The model is a child of the sheet and is deleted later, by the base destructor, so it is
    // still valid here. After a choice this is the second stop().
    model_->stop();
}

// Redraws the session part from the model's present state. The order of the checks matters:
// loading hides an earlier error, and an error hides the list, so "no sessions" appears only after
// a load without an error.
void SessionsSheet::rebuild() {
    clearLayout(rows_);
    const AppLocalizations& l10n = texts();
    if (model_->loading()) {
        auto* box = new QWidget(this);
        box->setObjectName(QStringLiteral("sessionsLoading"));
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(0, 16, 0, 16);
        row->addStretch(1);
        row->addWidget(new Spinner(box));
        row->addStretch(1);
        rows_->addWidget(box);
    } else if (model_->error()) {
        auto* tile = new ListTile(this);
        tile->setObjectName(QStringLiteral("sessionsError"));
        tile->setLeadingIcon(IconKind::warning, Tone::error);
        tile->setTitle(describeError(l10n, model_->error()));
        rows_->addWidget(tile);
    } else if (model_->sessions().empty()) {
        auto* tile = new ListTile(this);
        tile->setObjectName(QStringLiteral("noSessions"));
        tile->setTitle(l10n.noOpenSessions());
        setStyleRole(tile->titleLabel(), "secondary");
        rows_->addWidget(tile);
    } else {
        for (const AgentSessionInfo& info : model_->sessions()) rows_->addWidget(sessionRow(info));
    }
    // The zero timer reports the new height once control is back in the event loop. With the sheet
    // as its context the call is dropped if the sheet dies first, and onResized is checked again
    // because it may have been cleared meanwhile.
    if (onResized) QTimer::singleShot(0, this, [this] { if (onResized) onResized(); });
}

// Makes one row with its icon, texts and buttons. The handlers keep their own copy of info,
// because the model's list can change while the row is still on screen.
QWidget* SessionsSheet::sessionRow(const AgentSessionInfo& info) {
    const AppLocalizations& l10n = texts();
    auto* tile = new ListTile(this);
    tile->setObjectName(QStringLiteral("session"));
    tile->setProperty("sessionId", info.id);
    // The first match wins: an offered handover shows the handover icon even when its view flag is
    // set too. The eye and the people icon are left for sessions that are not the user's own.
    if (info.handover)
        tile->setLeading(new SessionIconLabel(SessionIcon::handover, Tone::primary));
    else if (info.isOwn() && info.interrupted)
        tile->setLeading(new SessionIconLabel(SessionIcon::restart, Tone::onSurfaceVariant));
    else if (info.isOwn())
        tile->setLeadingIcon(IconKind::terminal, Tone::onSurfaceVariant);
    else
        tile->setLeading(new SessionIconLabel(info.view ? SessionIcon::eye : SessionIcon::people, Tone::onSurfaceVariant));
    tile->setTitle(sessionTitle(info, l10n));
    tile->setSubtitle(sessionSubtitle(info, l10n));
    tile->setClickable(true);

    auto* trailing = new QWidget(tile);
    auto* row = new QHBoxLayout(trailing);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    // Marks the session that showSessions() last recorded for this host.
    if (host_->lastSessionId == info.id) {
        auto* check = new SessionIconLabel(SessionIcon::check, Tone::primary, trailing);
        check->setObjectName(QStringLiteral("lastSession"));
        row->addWidget(check);
    }
    // Sharing needs a living session, while ending does not: an own session that is no longer
    // alive loses this menu and keeps the end button below.
    if (info.isOwn() && info.alive) {
        auto* menu = new IconButton(IconKind::more, l10n.moreActions(), trailing);
        menu->setObjectName(QStringLiteral("sessionMenu"));
        connect(menu, &QToolButton::clicked, this, [this, info, menu] { showRowMenu(info, menu); });
        row->addWidget(menu);
    }
    if (info.isOwn()) {
        auto* end = new IconButton(IconKind::close, l10n.endSession(), trailing);
        end->setObjectName(QStringLiteral("endSession"));
        connect(end, &QToolButton::clicked, this, [this, info] { endSession(info).detach(); });
        row->addWidget(end);
    }
    tile->setTrailing(trailing);
    connect(tile, &ListTile::clicked, this, [this, info] { choose(info); });
    return tile;
}

void SessionsSheet::showRowMenu(const AgentSessionInfo& info, QWidget* anchor) {
    const AppLocalizations& l10n = texts();
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("sessionMenuPopup"));
    // popup() returns at once, so the menu has to outlive this method and deletes itself when it
    // closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<SessionsSheet> self(this);
    connect(menu->addAction(l10n.shareMenu()), &QAction::triggered, this, [this, info] { share(info, false).detach(); });
    connect(menu->addAction(l10n.handOverMenu()), &QAction::triggered, this, [this, info] { share(info, true).detach(); });
    // Offered only when the session is shared with someone; it goes straight to the model, without
    // a dialog.
    if (!info.shares.isEmpty())
        connect(menu->addAction(l10n.stopSharing()), &QAction::triggered, this,
                [this, info] { model_->control(info.id, AgentControl::unshare); });
    // Lines up the right edges of menu and button: with a button 40 wide and a menu 180 wide the
    // menu starts at x = -140, just below the button.
    menu->popup(anchor->mapToGlobal(QPoint(anchor->width() - menu->sizeHint().width(), anchor->height())));
}

void SessionsSheet::addTemplateRows() {
    clearLayout(templates_);
    templates_->addWidget(new Divider(this));
    for (int i = 0; i < static_cast<int>(host_->templates.size()); ++i) {
        const SessionTemplate& each = host_->templates[static_cast<std::size_t>(i)];
        auto* tile = new TemplateTile;
        tile->setParent(this);
        tile->setObjectName(QStringLiteral("template"));
        tile->setLeading(new SessionIconLabel(SessionIcon::bookmark, Tone::onSurfaceVariant));
        tile->setTitle(each.name);
        tile->setSubtitle(templateSubtitle(each));
        tile->setClickable(true);
        // The reference points into the host's vector and would dangle once a template is erased,
        // so the click handler gets a copy.
        const SessionTemplate copy = each;
        connect(tile, &ListTile::clicked, this, [this, copy] {
            // The session names are read at the click, so they include what has been loaded since
            // the row was drawn.
            choose(NewSession::fromTemplate(copy, model_->sessionNames()));
        });
        // The row knows its template by position, which is why deleteTemplate() checks the name as
        // well and redraws all the rows at the end.
        tile->onLongPress = [this, i] { deleteTemplate(i).detach(); };
        templates_->addWidget(tile);
    }
    auto* add = new ListTile(this);
    add->setObjectName(QStringLiteral("newSession"));
    add->setLeadingIcon(IconKind::plus, Tone::primary);
    add->setTitle(texts().newSessionAction());
    add->setClickable(true);
    connect(add, &ListTile::clicked, this, [this] { choose(NewSession::askMarker()); });
    templates_->addWidget(add);
    if (onResized) QTimer::singleShot(0, this, [this] { if (onResized) onResized(); });
}

// The only way out with a result. The flag is set before the callback and never reset, so a double
// click or a second row cannot choose again; the model is stopped first, as its list is no longer
// needed.
void SessionsSheet::choose(Choice choice) {
    if (chosen_) return;
    chosen_ = true;
    model_->stop();
    if (onChosen) onChosen(std::move(choice));
}

// Takes info by value because the coroutine goes on after the click handler has returned.
Task<void> SessionsSheet::endSession(AgentSessionInfo info) {
    QPointer<SessionsSheet> self(this);
    Task<bool> asking = confirmEndSession(self.data(), info);
    const bool yes = co_await asking;
    // The sheet may have closed while the question was open, so members are reached through self
    // and only after this check.
    if (yes && self) self->model_->kill(info.id);
}

Task<void> SessionsSheet::share(AgentSessionInfo info, bool handover) {
    QPointer<SessionsSheet> self(this);
    Task<std::optional<ShareAnswer>> asking = askShareUser(self.data(), handover);
    const std::optional<ShareAnswer> answer = co_await asking;
    // No answer means that the dialog was dismissed; nothing is sent then.
    if (!answer || !self) co_return;
    self->model_->control(info.id, handover ? AgentControl::handover : AgentControl::share, answer->user,
                          answer->viewOnly);
}

Task<void> SessionsSheet::deleteTemplate(int index) {
    QPointer<SessionsSheet> self(this);
    if (index >= static_cast<int>(host_->templates.size())) co_return;
    // Copied before the dialog opens, to recognise the template afterwards.
    const QString name = host_->templates[static_cast<std::size_t>(index)].name;
    Task<bool> asking = confirmDeleteTemplate(self.data(), name);
    const bool yes = co_await asking;
    if (!yes || !self) co_return;
    auto& templates = self->host_->templates;
    // The list may have changed during the dialog. If an earlier template went away, index 2 now
    // holds another name and nothing is erased; the rows are redrawn either way.
    if (index < static_cast<int>(templates.size()) && templates[static_cast<std::size_t>(index)].name == name) {
        templates.erase(templates.begin() + index);
        self->state_.persist().detach();
    }
    self->addTemplateRows();
}

Task<void> showSessions(QPointer<QWidget> context, AppState& state, HostPtr host, bool replace, Clock* clock) {
    if (!context) co_return;
    Task<void> passwords = askMissingPasswords(context, state, host);
    co_await passwords;
    // Each wait gives the window time to close, so context is checked again after it.
    if (!context) co_return;
    auto* bottom = new BottomSheet(context);
    auto* sheet = new SessionsSheet(state, host, *clock, bottom);
    // Shared between this coroutine and the sheet's callback, so the callback can still write to
    // it if the coroutine has ended first.
    auto chosen = std::make_shared<std::optional<SessionsSheet::Choice>>();
    QPointer<BottomSheet> guard(bottom);
    sheet->onChosen = [guard, chosen](SessionsSheet::Choice choice) {
        *chosen = std::move(choice);
        // The choice is stored before the sheet is finished, because finishing is what lets the
        // wait on run() go on and read it.
        if (guard) guard->finish(QStringLiteral("chosen"));
    };
    sheet->onResized = [guard] {
        if (guard) guard->refit();
    };
    bottom->contentLayout()->addWidget(sheet);
    std::optional<QString> word;
    try {
        Task<std::optional<QString>> running = bottom->run();
        word = co_await running;
    } catch (const BrokenPromise&) {
        // The run broke off without a result, so there is nothing to open.
        co_return;
    }
    // A sheet closed without a pick leaves chosen empty and ends the flow here.
    if (!word || !*chosen || !context) co_return;

    TerminalTarget target(host);
    if (const auto* info = std::get_if<AgentSessionInfo>(&**chosen)) {
        host->lastSessionId = info->id;
        state.persist().detach();
        // An empty name leaves the target's default session name in place.
        if (!info->name.isEmpty()) target.sessionName = info->name;
        // Taking over outranks viewing: with handover and view both set, take is true and viewOnly
        // is false.
        target.take = info->handover;
        target.viewOnly = info->view && !info->handover;
    } else {
        const NewSession request = std::get<NewSession>(**chosen);
        // A request with a name is complete and is used as it is. One without a name is the "New
        // session" row, whose details are asked for now that the sheet has closed.
        if (request.name) {
            target.newSession = request;
        } else {
            Task<std::optional<NewSession>> asking = askNewSession(context, host, state);
            const std::optional<NewSession> answer = co_await asking;
            if (!answer) co_return;
            target.newSession = *answer;
        }
    }
    if (!context) co_return;
    openTerminal(context.data(), state, std::move(target), replace);
}

}  // namespace ostrel
