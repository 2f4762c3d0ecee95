/*
 * Connects a host's shell session to the terminal view and the bars around it. The constructor
 * builds the widgets; the session starts on the first show, gets its SSH clients through
 * openConnection and drives the screen through onOutput and onState. Server bytes pass a UTF-8
 * decoder on their way into the view, while keys pass the Ctrl and Alt latches and TmuxScroll on
 * their way to the session. Callbacks and coroutines that may outlast the tab hold a QPointer to
 * the screen. When the session ends, the keys are released and a bar offers to close or start
 * again.
 */
#include "ui/terminal/terminal_screen.h"

#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/app_state.h"
#include "core/describe/describe_error.h"
#include "core/diag/diag.h"
#include "core/notify/desktop_notify.h"
#include "core/session/agent_session.h"
#include "core/session/plain_session.h"
#include "core/ssh/ssh_errors.h"
#include "core/tunnels/tunnel_runner.h"
#include "l10n/app_localizations.h"
#include "ui/dialogs/connection_dialogs.h"
#include "ui/kit/snack_bar.h"
#include "ui/kit/buttons.h"
#include "ui/kit/labels.h"
#include "ui/kit/style.h"
#include "ui/terminal/keep_awake.h"
#include "ui/terminal/primary_selection.h"
#include "ui/terminal/terminal_view.h"

namespace ostrel {

namespace {

// Errors after which the user must act: the session ends and keeps its id.
bool needsTheUser(const std::exception_ptr& error) { return endsConnectAttempt(error); }

// Filled by position, so the order must match the members of SessionNotices: two swapped strings
// would still compile.
SessionNotices noticesIn(const AppLocalizations& l10n) {
    return {l10n.noticeSessionGone(), l10n.noticeReconnected(), l10n.noticeNewShell(),
            l10n.noticeUnshared(),    l10n.noticeHistoryOff(),  l10n.noticeNotInstalled()};
}

QByteArray toBytes(const QString& text) { return text.toUtf8(); }

// Used for the log only. Without a default case compilers can warn about a state left out, and the
// return after the switch covers other values.
QString lifecycleName(Qt::ApplicationState state) {
    switch (state) {
        case Qt::ApplicationActive: return QStringLiteral("resumed");
        case Qt::ApplicationInactive: return QStringLiteral("inactive");
        case Qt::ApplicationHidden: return QStringLiteral("hidden");
        case Qt::ApplicationSuspended: return QStringLiteral("paused");
    }
    return QStringLiteral("unknown");
}

// A coroutine only because the password callback has to return a Task, even for a value already at
// hand.
Task<std::optional<QString>> passOn(std::optional<QString> saved) { co_return saved; }

}  // namespace

// A host key question, pending or answered: parallel attempts against several addresses
// share one question.
struct TerminalScreen::TrustAnswer {
    // Empty while the question is open.
    std::optional<bool> value;
    // Attempts that met the same question while it was open; each gets the one answer.
    std::vector<Promise<std::optional<bool>>> waiting;
};

namespace {
// Read when a screen is constructed, so it has to be set before that and outlive the screens using
// it.
Clock* watchClockOverride = nullptr;
}  // namespace

void TerminalScreen::setWatchClockForTesting(Clock* clock) { watchClockOverride = clock; }

TerminalScreen::TerminalScreen(AppState& state, TerminalTarget target, QWidget* parent)
    : QWidget(parent),
      state_(state),
      target_(std::move(target)),
      watch_(watchClockOverride ? *watchClockOverride : Clock::system()) {
    // The hooks look at session_ and agent_ on each call, because neither exists before
    // startSession.
    TmuxScroll::Hooks hooks;
    hooks.write = [this](const QByteArray& bytes) {
        if (session_) session_->write(bytes);
    };
    hooks.foreground = [this] { return foreground(); };
    // A prefix reported by the agent wins over the one in the settings; a blank one counts as not
    // reported.
    hooks.prefix = [this] {
        if (agent_ && agent_->tmuxPrefix() && !agent_->tmuxPrefix()->trimmed().isEmpty())
            return *agent_->tmuxPrefix();
        return state_.settings().values().tmuxPrefix;
    };
    hooks.log = [this](const QString& line) { Diag::write(line, target_.host->id); };
    tmux_ = std::make_unique<TmuxScroll>(std::move(hooks), Clock::system());
    buildUi();
    applySettings();
    connect(&state_.settings(), &AppSettings::changed, this, &TerminalScreen::applySettings);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState appState) {
        Diag::write(QStringLiteral("lifecycle ") + lifecycleName(appState));
        // The same nudge as the banner's button gives, sent each time the application comes to the
        // front.
        if (appState == Qt::ApplicationActive && session_) session_->nudge();
    });
}

TerminalScreen::~TerminalScreen() {
    if (session_) {
        // Done first, so that signals sent during the close cannot reach a screen being destroyed.
        disconnect(session_.get(), nullptr, this, nullptr);
        session_->close().detach();  // no further attempts; the client goes
    }
    // The flag decides, not the setting, which may have changed since the screen acquired it.
    if (keepAwakeHeld_) KeepAwake::release();
    if (tunnels_) tunnels_->dispose();
}

// Builds the column from top to bottom: app bar, banner, terminal with its scroll bar, ended bar,
// key bar. The sync and update calls come last because they use widgets made along the way.
void TerminalScreen::buildUi() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // App bar: title and the actions that exist.
    auto* bar = new QFrame(this);
    bar->setObjectName(QStringLiteral("terminalAppBar"));
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(12, 4, 8, 4);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(0);
    title_ = new QLabel(bar);
    title_->setTextFormat(Qt::PlainText);
    QFont titleFont = title_->font();
    titleFont.setWeight(QFont::DemiBold);
    title_->setFont(titleFont);
    subtitle_ = new QLabel(bar);
    subtitle_->setTextFormat(Qt::PlainText);  // session names come from the server
    QFont small = subtitle_->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    subtitle_->setFont(small);
    titles->addWidget(title_);
    titles->addWidget(subtitle_);
    barLayout->addLayout(titles, 1);
    barLayout->addWidget(makeTunnelsButton(bar));
    auto* snippets = new IconButton(IconKind::bolt, texts().snippetsAction(), bar);
    snippets->setObjectName(QStringLiteral("snippetsButton"));
    snippets->setFocusPolicy(Qt::NoFocus);
    connect(snippets, &QToolButton::clicked, this, &TerminalScreen::openSnippets);
    barLayout->addWidget(snippets);
    menuButton_ = new IconButton(IconKind::more, texts().moreActions(), bar);
    menuButton_->setObjectName(QStringLiteral("terminalMenuButton"));
    menuButton_->setFocusPolicy(Qt::NoFocus);
    connect(menuButton_, &QToolButton::clicked, this, &TerminalScreen::showToolsMenu);
    barLayout->addWidget(menuButton_);
    auto* paste = new QToolButton(bar);
    paste->setObjectName(QStringLiteral("pasteButton"));
    paste->setFocusPolicy(Qt::NoFocus);
    paste->setText(texts().pasteAction());
    setPlainToolTip(paste, texts().pasteAction());
    connect(paste, &QToolButton::clicked, this, &TerminalScreen::pasteClipboard);
    barLayout->addWidget(paste);
    layout->addWidget(bar);

    // Banner while (re)connecting.
    banner_ = new QFrame(this);
    banner_->setObjectName(QStringLiteral("linkBanner"));
    setStyleKind(banner_, "banner");  // colours follow the theme through the style sheet
    auto* bannerLayout = new QHBoxLayout(banner_);
    bannerLayout->setContentsMargins(12, 6, 8, 6);
    auto* spinner = new QProgressBar(banner_);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(28, 6);
    bannerText_ = new QLabel(banner_);
    bannerText_->setTextFormat(Qt::PlainText);  // error texts may quote servers
    bannerText_->setWordWrap(true);
    // Three lines and 4 pixels at most, so a long error cannot take the terminal's room.
    bannerText_->setMaximumHeight(bannerText_->fontMetrics().lineSpacing() * 3 + 4);
    bannerNow_ = new QPushButton(texts().bannerNow(), banner_);
    bannerNow_->setObjectName(QStringLiteral("nowButton"));
    bannerNow_->setFocusPolicy(Qt::NoFocus);  // a click must not take the keys from the terminal
    // "Now" alone reads oddly on a first connect: the tooltip says what it does.
    setPlainToolTip(bannerNow_, texts().bannerNowTooltip());
    connect(bannerNow_, &QPushButton::clicked, this, [this] {
        if (session_) session_->nudge();
    });
    bannerLayout->addWidget(spinner, 0, Qt::AlignVCenter);
    bannerLayout->addWidget(bannerText_, 1);
    bannerLayout->addWidget(bannerNow_, 0, Qt::AlignVCenter);
    layout->addWidget(banner_);

    // The terminal with its scroll bar; the selection bar lies over the terminal's top or
    // bottom rows, so showing it never changes the terminal's size or moves its cells.
    terminalArea_ = new QWidget(this);
    auto* areaLayout = new QHBoxLayout(terminalArea_);
    areaLayout->setContentsMargins(0, 0, 0, 0);
    areaLayout->setSpacing(0);
    view_ = new TerminalView(terminalArea_);
    view_->setObjectName(QStringLiteral("terminalView"));
    scrollBar_ = new QScrollBar(Qt::Vertical, terminalArea_);
    scrollBar_->setObjectName(QStringLiteral("terminalScrollBar"));
    scrollBar_->setFocusPolicy(Qt::NoFocus);  // the keys stay with the terminal
    // The bar counts from the oldest line, the view back from the newest: with a maximum of 500, a
    // value of 480 scrolls back 20 lines.
    connect(scrollBar_, &QScrollBar::valueChanged, this,
            [this](int value) { view_->scrollBackTo(scrollBar_->maximum() - value); });
    connect(view_, &TerminalView::scrolled, this, &TerminalScreen::syncScrollBar);
    areaLayout->addWidget(view_, 1);
    areaLayout->addWidget(scrollBar_);
    selectionBar_ = new QFrame(terminalArea_);
    selectionBar_->setObjectName(QStringLiteral("selectionBar"));
    setStyleKind(selectionBar_, "selectionBar");
    auto* selectionLayout = new QHBoxLayout(selectionBar_);
    selectionLayout->setContentsMargins(8, 2, 8, 2);
    auto* copy = new QPushButton(texts().copyAction(), selectionBar_);
    copy->setObjectName(QStringLiteral("copyButton"));
    copy->setFocusPolicy(Qt::NoFocus);
    connect(copy, &QPushButton::clicked, this, &TerminalScreen::copySelection);
    auto* cancel = new QToolButton(selectionBar_);
    cancel->setText(QStringLiteral("✕"));
    cancel->setFocusPolicy(Qt::NoFocus);
    setPlainToolTip(cancel, texts().cancel());
    connect(cancel, &QToolButton::clicked, view_, &TerminalView::clearSelection);
    selectionLayout->addWidget(copy);
    selectionLayout->addStretch(1);
    selectionLayout->addWidget(cancel);
    selectionBar_->hide();
    // The selection bar is in no layout, so it has to be placed again by hand when this area is
    // resized.
    terminalArea_->installEventFilter(this);
    layout->addWidget(terminalArea_, 1);

    // The ended bar.
    endedBar_ = new QFrame(this);
    endedBar_->setObjectName(QStringLiteral("endedBar"));
    auto* endedLayout = new QHBoxLayout(endedBar_);
    endedLayout->setContentsMargins(12, 8, 12, 8);
    endedLayout->setSpacing(12);
    auto* close = outlinedButton(texts().closeAction(), endedBar_);
    close->setObjectName(QStringLiteral("closeButton"));
    connect(close, &QPushButton::clicked, this, &TerminalScreen::closeRequested);
    // Gets its text in onState, when it is known how the session ended.
    againButton_ = filledButton(QString(), endedBar_);
    againButton_->setObjectName(QStringLiteral("againButton"));
    againButton_->setDefault(true);
    connect(againButton_, &QPushButton::clicked, this, [this] {
        // Another user's session ended for this user: choose again among the sessions.
        if (guestSession_)
            openSessions();
        else
            Q_EMIT replaceRequested(TerminalTarget(target_.host));
    });
    endedLayout->addWidget(close, 1);
    endedLayout->addWidget(againButton_, 1);
    endedBar_->hide();
    layout->addWidget(endedBar_);
    layout->addWidget(buildKeyBar());

    connect(view_, &TerminalView::input, this, &TerminalScreen::onInput);
    // One call for each wheel step, the sign giving the direction: -3 scrolls down three times.
    view_->wheelFallback = [this](int steps) {
        for (int i = 0; i < std::abs(steps); ++i) scrollFallback(steps > 0);
        return true;
    };
    connect(view_, &TerminalView::replyDropped, this, [this](int chars) {
        Diag::write(QStringLiteral("drop terminal reply during history replay (%1 chars)").arg(chars),
                    target_.host->id);
    });
    connect(view_, &TerminalView::selectionChanged, this, &TerminalScreen::updateSelectionBar);
    connect(view_, &TerminalView::copyRequested, this, &TerminalScreen::copySelection);
    connect(view_, &TerminalView::pasteRequested, this, &TerminalScreen::pasteClipboard);
    connect(view_, &TerminalView::primaryPasteRequested, this, &TerminalScreen::pastePrimary);
    // A click anywhere on the screen (the banner, a bar, a button that takes no focus) gives
    // the keys to the terminal, not to the tabs around it.
    setFocusPolicy(Qt::ClickFocus);
    // Focus given to the screen lands on the view. onState takes the proxy away when the session
    // ends.
    setFocusProxy(view_);
    syncScrollBar();
    updateTitle();
    updateBanner();
}

// Runs once from the constructor and again on each settings change, so everything set here must
// bear being set repeatedly.
void TerminalScreen::applySettings() {
    const AppSettings& settings = state_.settings();
    const TerminalTheme theme = settings.terminalFor(target_.host->terminalTheme);
    view_->setTheme(theme);
    styleScrollBar(theme);
    view_->setFontSize(settings.values().fontSize);
    view_->setCursorShape(settings.values().cursor);
    view_->setAltScroll(settings.values().altScroll);
    updateKeyBar();
}

// Show events come again whenever the tab is shown again; startSession acts on the first alone.
void TerminalScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    startSession();
}

// The one-time set-up, when the screen is first shown.
void TerminalScreen::startSession() {
    if (started_) return;
    started_ = true;
    if (state_.settings().values().keepAwake) {
        keepAwakeHeld_ = true;
        KeepAwake::acquire();
    }
    // One decoder serves the whole session, since a chunk can end inside a character. Its callback
    // reads replaying_, and so counts on being called while onOutput is still inside add().
    decoder_ = std::make_unique<Utf8Stream>([this](std::string_view text) {
        view_->feed(QByteArray(text.data(), static_cast<qsizetype>(text.size())), replaying_);
    });

    // The session can live on for a while as it closes, after the screen is gone, so its callbacks
    // test this pointer instead of using `this`.
    QPointer<TerminalScreen> alive(this);
    ConnectAction connect = [alive]() -> Task<std::shared_ptr<SshClient>> {
        // A closed tab gives a failed task, not a null client, so the session sees it as a connect
        // error.
        if (!alive) return Task<std::shared_ptr<SshClient>>::fromError(
            std::make_exception_ptr(SshStateError(QStringLiteral("the terminal was closed"))));
        return alive->openConnection();
    };
    const SessionNotices notices = noticesIn(texts());
    const HostPtr& host = target_.host;
    // session_ points to either kind of session. agent_ is set only for the agent kind, so it is
    // tested wherever agent details are read.
    if (host->mode == SessionMode::agent) {
        AgentSessionOptions options;
        options.deviceId = state_.deviceId();
        options.lang = resolveLanguage(state_.settings().values().language, QLocale::system().uiLanguages());
        options.title = target_.sessionName;
        if (target_.newSession) {
            options.name = target_.newSession->name;
            options.cwd = target_.newSession->dir;
            options.mkdir = target_.newSession->mkdir;
            options.cmd = target_.newSession->cmd;
        } else {
            // The id remembered for this host. onState clears it when a session ends, except after
            // an error the user has to settle.
            options.session = host->lastSessionId;
        }
        options.take = target_.take;
        // Keeps the first two of the key line's space-separated parts: "type data comment" becomes
        // "type data".
        if (host->auth == AuthMethod::deviceKey)
            options.pushOwner = state_.devicePublicKey().section(u' ', 0, 1);
        options.onSession = [alive](const QString& id) {
            if (alive) alive->onSession(id);
        };
        options.onForeground = [alive](const QString& name) {
            if (alive) alive->onForeground(name);
        };
        options.onNotice = [alive](const QString& text) {
            if (alive) alive->onNotice(text);
        };
        agent_ = AgentSession::create(std::move(connect), notices, std::move(options));
        session_ = agent_;
    } else {
        session_ = PlainSession::create(std::move(connect), notices, host->tmux);
    }
    session_->setDiagHost(host->id);
    QObject::connect(session_.get(), &SessionBase::output, this, &TerminalScreen::onOutput);
    QObject::connect(session_.get(), &SessionBase::stateChanged, this, &TerminalScreen::onState);
    QObject::connect(view_, &TerminalView::resized, this, [this](int cols, int rows) {
        if (session_) session_->resize(cols, rows);
    });
    // The view may have got its size before the connection above was made, and that signal is
    // lost, so a known size is passed on before the start.
    if (view_->columns() > 0 && view_->rows() > 0) session_->resize(view_->columns(), view_->rows());
    session_->start();
    // A terminal in a background tab must not pull the focus from the one in use.
    if (active_) view_->setFocus();
}

// ---- connecting ------------------------------------------------------------------------

Task<std::shared_ptr<SshClient>> TerminalScreen::openConnection() {
    // Each round of the loop ends with a client, with an exception, or with a new password for the
    // hop that refused the old one, which is saved and tried in the next round.
    QPointer<TerminalScreen> alive(this);
    // Taken out of the screen before the first await, after which `this` may be gone.
    AppState& state = state_;
    const HostPtr host = target_.host;
    // Every step after an await reaches the screen through `alive`: the tab may have been
    // closed meanwhile (while a password was being saved, say).
    for (;;) {
        if (!alive) throw SshStateError(QStringLiteral("the terminal was closed"));
        // Cleared in each round, so a refusal is not put down to a hop of the round before.
        alive->passwordHop_.reset();
        co_await askMissingPasswords(alive.data(), state, host);
        if (!alive) throw SshStateError(QStringLiteral("the terminal was closed"));

        TrustCallback trust = [alive](QString keyType, QString fingerprint, QString label, QString hostPort) {
            // With the tab gone there is nobody to ask, so the key is refused.
            if (!alive) return readyTask(std::optional<bool>(false));
            return alive->askTrustOnce(keyType, fingerprint, label, hostPort);
        };
        // Remember the last hop whose saved password goes out, to ask again if it is refused.
        HostPasswordCallback password = [alive](HostPtr hop, std::optional<QString> saved) {
            // When two hops send saved passwords, the second replaces the first here, so a refusal
            // by the second asks for the second's password.
            if (alive && saved) alive->passwordHop_ = hop;
            return passOn(saved);
        };
        ConnectOptions options = co_await state.optionsFor(host, std::move(trust), std::move(password));
        std::exception_ptr failure;
        Connected connected;
        try {
            connected = co_await connectSsh(std::move(options));
        } catch (...) {
            // A catch block cannot contain co_await, so the error is kept and dealt with after it.
            failure = std::current_exception();
        }
        if (!failure) {
            connected.client->setDiagHost(host->id);
            Diag::write(QStringLiteral("ssh connected via ") + connected.address, host->id);
            bool changed = false;
            // Moves the address that answered to the front: [a, b, c] connected via b becomes [b,
            // a, c]. An address that is not in the list is not added.
            if (!host->addresses.isEmpty() && host->addresses.first() != connected.address &&
                host->addresses.contains(connected.address)) {
                host->addresses.removeAll(connected.address);
                host->addresses.prepend(connected.address);
                changed = true;
            }
            // Only a first fingerprint is stored here; one already known is not replaced.
            if (!host->fingerprint && !connected.fingerprint.isEmpty()) {
                host->fingerprint = connected.fingerprint;
                changed = true;
            }
            if (changed) state.persist().detach();
            // A success outdates the earlier error. Left in place, it would show in the next
            // banner and be given by onState as the reason for the end.
            if (alive && alive->lastError_) {
                alive->lastError_ = nullptr;
                alive->updateBanner();
            }
            co_return connected.client;
        }

        std::optional<HostPtr> hop;
        if (alive) {
            // Outlives this attempt: the banner quotes it, and onState explains the end with it.
            alive->lastError_ = failure;
            alive->updateBanner();
            hop = alive->passwordHop_;
        }
        // Asking helps only when a login was refused and a saved password had gone out. Other
        // errors go to the caller as they are.
        if (!errorIs<SshAuthRefused>(failure) || !hop || !alive) std::rethrow_exception(failure);
        const std::optional<QString> again = co_await askPassword(alive.data(), *hop, true);
        // The question was cancelled, so the refusal itself is reported.
        if (!again) std::rethrow_exception(failure);
        // Awaited, so the new password is stored before the next round asks for the options again.
        co_await state.upsert(*hop, *again);
    }
}

// Asks the user once for each pair of `hostPort` and fingerprint. Later callers get the kept
// answer or wait for the open question. A yes is kept as long as the screen; a no is forgotten
// after those waiting have received it.
Task<std::optional<bool>> TerminalScreen::askTrustOnce(QString keyType, QString fingerprint, QString label,
                                                       QString hostPort) {
    const QString key = hostPort + u' ' + fingerprint;
    if (auto it = trustAnswers_.find(key); it != trustAnswers_.end()) {
        if (it->second->value) co_return it->second->value;
        // The copy put in the list belongs to the same promise, so resolving it there wakes this
        // task.
        Promise<std::optional<bool>> waiting;
        it->second->waiting.push_back(waiting);
        co_return co_await waiting.task();
    }
    // Shared ownership, as the map goes with the screen while this coroutine may still be waiting
    // for the user.
    auto answer = std::make_shared<TrustAnswer>();
    // Entered before the await, so that an attempt arriving while the question is open finds it.
    trustAnswers_[key] = answer;
    QPointer<TerminalScreen> alive(this);
    const bool yes = co_await askTrust(alive.data(), keyType, fingerprint, label.isEmpty() ? target_.host->name : label);
    answer->value = yes;
    for (auto& waiting : answer->waiting) waiting.resolve(std::optional<bool>(yes));
    answer->waiting.clear();
    if (!yes && alive) alive->trustAnswers_.erase(key);  // a later attempt asks anew
    co_return yes;
}

// ---- the session's side ------------------------------------------------------------------

void TerminalScreen::onOutput(const QByteArray& chunk, bool replay) {
    // Reaches the view through the decoder's callback. During a replay the view drops its replies,
    // because answers to queries in old output would arrive at the shell as input.
    replaying_ = replay;
    decoder_->add(ByteView(reinterpret_cast<const std::uint8_t*>(chunk.constData()), static_cast<std::size_t>(chunk.size())));
    replaying_ = false;
}

// Treats bytes by origin: replies of the terminal itself skip the latches and the tracking,
// keyboard bytes get the latches, and other input passes unchanged.
void TerminalScreen::onInput(const QByteArray& bytes, TerminalInputOrigin origin) {
    if (bytes.isEmpty() || !session_) return;
    // Typing is logged by the session as counts once a second, never per key.
    if (origin == TerminalInputOrigin::reply) {
        tmux_->reply(bytes);
        return;
    }
    const QByteArray out = origin == TerminalInputOrigin::keyboard ? applyModifiers(bytes) : bytes;
    // Text typed on the alternate screen goes to a full-screen program, not to a shell prompt, so
    // it is no sign of a tmux started by hand. scrollFallback uses what is tracked here.
    if (!view_->isAlternateScreen()) typed_.track(QString::fromUtf8(out));
    tmux_->input(out);
}

// Logs how much was sent, not what.
void TerminalScreen::send(const QString& text) {
    Diag::write(QStringLiteral("keybar %1 chars").arg(text.size()), target_.host->id);
    // A watcher of another user's session sends nothing, from the key bar neither.
    if (session_ && !view_->isReadOnly()) tmux_->input(toBytes(text));
}

// An empty name counts as unknown, so callers see either no value or a real name.
std::optional<QString> TerminalScreen::foreground() const {
    if (!agent_ || !agent_->foreground() || agent_->foreground()->isEmpty()) return std::nullopt;
    return agent_->foreground();
}

void TerminalScreen::scrollFallback(bool up) {
    // A watcher types nothing into the session, tmux commands included.
    if (view_->isReadOnly()) return;
    const SettingsValues& settings = state_.settings().values();
    // Gathers the signs that tmux may be running: the setting, the foreground program, what was
    // typed, the screen in use and the host's own mode.
    WheelContext context;
    context.altScroll = settings.altScroll;
    context.foreground = foreground();
    context.typedTmux = typed_.typedTmux();
    context.alternateScreen = view_->isAlternateScreen();
    context.agentHost = target_.host->mode == SessionMode::agent;
    context.hostTmux = target_.host->tmux;
    const bool tmux = wheelMeansTmux(context);
    Diag::write(QStringLiteral("scroll fallback up=%1 mode=%2 fg=%3 tmux=%4 depth=%5")
                    .arg(up ? QStringLiteral("true") : QStringLiteral("false"), context.altScroll,
                         context.foreground.value_or(QString()),
                         tmux ? QStringLiteral("true") : QStringLiteral("false"))
                    .arg(tmux_->depth()),
                target_.host->id);
    // Without tmux the step is dropped, leaving just the log line above.
    if (tmux) tmux_->scroll(up);
}

// Signals even when both values stay the same, so listeners must bear repeats.
void TerminalScreen::setLatches(bool ctrl, bool alt) {
    ctrlLatched_ = ctrl;
    altLatched_ = alt;
    Q_EMIT latchesChanged();
}

// Applies the armed latches to one key press and clears both. Ctrl with "c" gives 0x63 − 0x20 −
// 0x40 = 0x03, and with Alt as well ESC goes in front: 0x1B 0x03. Ctrl with "1" sends a plain "1"
// but still uses up the latch.
QByteArray TerminalScreen::applyModifiers(const QByteArray& bytes) {
    if (!ctrlLatched_ && !altLatched_) return bytes;
    const QString text = QString::fromUtf8(bytes);
    // Cursor and function keys pass unchanged and leave the latches armed.
    if (text.size() > 1 && text.startsWith(u'\x1b')) return bytes;
    // A lone Escape has size 1, so it gets here and uses up the latches, unlike the longer key
    // sequences above.
    QString result = text;
    if (ctrlLatched_ && text.size() == 1) {
        // Only ASCII letters and @[\]^_ have a control form. Upper-casing must stay in ASCII:
        // Unicode maps "ı" to "I" and "ſ" to "S", which would turn them into Tab and ^S.
        char16_t code = text[0].unicode();
        if (code >= u'a' && code <= u'z') code = static_cast<char16_t>(code - 0x20);
        if (code >= 0x40 && code <= 0x5F) result = QChar(static_cast<char16_t>(code - 0x40));
    }
    if (altLatched_) result.prepend(u'\x1b');
    ctrlLatched_ = altLatched_ = false;
    Q_EMIT latchesChanged();
    return result.toUtf8();
}

// Brings the view and the bars in line with the link. For the ended state it goes on to release
// the keys, print the reason into the terminal, decide whether the session id is kept and show the
// ended bar.
void TerminalScreen::onState(LinkState state) {
    linkState_ = state;
    if (state == LinkState::connected) startForwards();
    // An ended session, a view-only target and an agent that reports a watcher each make the view
    // read-only. send() and scrollFallback() ask the view for this.
    view_->setReadOnly(state == LinkState::ended || target_.viewOnly || (agent_ && agent_->view() == true));
    updateBanner();
    updateTitle();
    updateKeyBar();
    if (state != LinkState::ended) return;

    // An ended terminal takes no keys: a click leaves them with the tabs and their shortcuts.
    setFocusProxy(nullptr);
    setFocusPolicy(Qt::NoFocus);
    view_->clearFocus();
    Q_EMIT keyFocusReleased();
    const std::optional<int> code = session_->code();
    // A negative code counts as unknown and is left out of the text.
    const QString ended = code && *code >= 0 ? texts().sessionEndedCode(*code) : texts().sessionEnded();
    // Written into the terminal, so it stands below the last output. ESC[2m makes it dim and
    // ESC[0m resets that.
    view_->feed("\r\n\x1b[2m[" + toBytes(ended) + "]\x1b[0m\r\n");
    // Adds a red line (ESC[31m) for errors the user has to settle, with wordings of their own for
    // a refused password and a refused device key.
    if (needsTheUser(lastError_)) {
        QString text;
        if (errorIs<SshAuthRefused>(lastError_) && target_.host->auth == AuthMethod::password)
            text = texts().passwordRefusedLine();
        else if (errorIs<SshAuthRefused>(lastError_) && target_.host->auth == AuthMethod::deviceKey)
            text = texts().deviceRevokedLine();
        else
            text = describeError(texts(), lastError_);
        view_->feed("\x1b[31m" + toBytes(text) + "\x1b[0m\r\n");
    }
    // A slash in the id marks another user's session, for which the button leads to the session
    // list instead of a new session.
    guestSession_ = agent_ && agent_->session() && agent_->session()->contains(u'/');
    // After a refused login or key the id stays, so opening the server again reattaches.
    if (target_.host->mode == SessionMode::agent && !needsTheUser(lastError_)) {
        // The session is over, so a kept id would make the next opening ask for one that has
        // ended.
        target_.host->lastSessionId.reset();
        state_.persist().detach();
    }
    // A known exit code means the shell itself finished, so a new session is offered; without one
    // the offer is to connect again.
    againButton_->setText(guestSession_ ? texts().menuSessions()
                          : code      ? texts().newSessionAction()
                                      : texts().connectAgain());
    // From here on activateEndedAction lets Enter press the button.
    endedBar_->show();
}

// The id is saved as soon as it is known, so the server can be reopened on the same session. The
// flag keeps sharing to one request, even when the id is reported again.
void TerminalScreen::onSession(const QString& id) {
    target_.host->lastSessionId = id;
    state_.persist().detach();
    updateTitle();
    if (target_.newSession && target_.newSession->shareWith && !shareRequested_) {
        shareRequested_ = true;
        shareNewSession(id).detach();
    }
}

void TerminalScreen::onForeground(const QString& name) {
    // Has a value only when a command has finished: its name, then how long it ran.
    if (auto finished = watch_.update(name))
        desktopNotify(texts().finishedCommand(finished->first, shortDuration(finished->second)));
}

void TerminalScreen::onNotice(const QString& text) {
    showSnackBar(this, text);
    desktopNotify(text);
}

// A notification when the user cannot see this terminal: its tab is in the background, or
// the window is not in front.
void TerminalScreen::desktopNotify(const QString& text) {
    if (!state_.settings().values().push) return;
    PushService& push = PushService::instance();
    const std::optional<bool> inFront = push.windowInFront();
    // A background tab notifies in any case. For the active one the push service says whether the
    // window is in front, and Qt's application state decides when it cannot tell.
    const bool show = !active_ || (inFront ? !*inFront : QGuiApplication::applicationState() != Qt::ApplicationActive);
    if (!show) return;
    // A click on it brings this server's session back.
    PushData data;
    // The session id goes along only with a fingerprint, as the id alone would not say which
    // server it belongs to.
    if (target_.host->fingerprint && !target_.host->fingerprint->isEmpty()) {
        data.insert(QStringLiteral("fp"), *target_.host->fingerprint);
        if (const auto id = agentSessionId()) data.insert(QStringLiteral("session"), *id);
    }
    push.showLocal(target_.host->name, text, data).detach();
}

std::optional<QString> TerminalScreen::agentSessionId() const {
    if (agent_ && agent_->session() && !agent_->session()->isEmpty()) return agent_->session();
    return std::nullopt;
}

// ---- view state ---------------------------------------------------------------------------

void TerminalScreen::updateBanner() {
    const bool visible = linkState_ == LinkState::connecting || linkState_ == LinkState::reconnecting;
    banner_->setVisible(visible);
    if (!visible) return;
    QString text = linkState_ == LinkState::connecting ? texts().bannerConnecting() : texts().bannerReconnecting();
    // The reason of the last failed attempt follows in brackets; a first connect has none yet.
    if (lastError_) text += QStringLiteral(" (") + describeError(texts(), lastError_) + u')';
    bannerText_->setText(text);
}

void TerminalScreen::updateSelectionBar() {
    // The bar waits until the drag is over: it would cover rows the pointer is heading for.
    const bool has = view_->hasSelection() && !view_->isSelecting();
    // Comes before the early return below, since the selected text can change while the bar stays
    // as it is.
    if (has) setPrimarySelection(view_->selectedText());
    const std::optional<int> top = view_->selectionTopRow();
    // A selection starting in rows 0 to 2 sends the bar to the bottom; from row 3 on it stays at
    // the top.
    const bool atTop = has && top && *top < 3;
    if (has == hadSelection_ && atTop == hadSelectionAtTop_) return;
    hadSelection_ = has;
    hadSelectionAtTop_ = atTop;
    // Placed before it is shown, so it does not flash up at its old position.
    placeSelectionBar();
    selectionBar_->setVisible(has);
}

// Over the terminal's first rows, or over its last ones when the selection starts near the
// top and would sit under the bar.
void TerminalScreen::placeSelectionBar() {
    const int height = selectionBar_->sizeHint().height();
    // In an area 600 high a bar of 36 goes to 564 when the selection is near the top, and to 0
    // otherwise.
    const int y = hadSelectionAtTop_ ? terminalArea_->height() - height : 0;
    selectionBar_->setGeometry(0, y, terminalArea_->width(), height);
    selectionBar_->raise();
}

// Only watches: the resize still reaches the area, because the base class gets the event in any
// case.
bool TerminalScreen::eventFilter(QObject* watched, QEvent* event) {
    if (watched == terminalArea_ && event->type() == QEvent::Resize) placeSelectionBar();
    return QWidget::eventFilter(watched, event);
}

void TerminalScreen::syncScrollBar() {
    // The alternate screen has no history to scroll, so the range becomes empty and the bar is
    // disabled.
    const int lines = view_->isAlternateScreen() ? 0 : view_->scrollbackSize();
    // Without this, setting the range or value would emit valueChanged and scroll the view again
    // from within its own signal.
    const QSignalBlocker quiet(scrollBar_);
    scrollBar_->setRange(0, lines);
    scrollBar_->setPageStep(std::max(1, view_->rows()));
    // The reverse of the valueChanged handler: 500 lines, scrolled back 20, give 480, and the
    // newest output puts the handle at the end.
    scrollBar_->setValue(lines - view_->scrolledBack());
    scrollBar_->setEnabled(lines > 0);
}

// Thin, in the terminal's own colours: it sits against the terminal, not the window.
void TerminalScreen::styleScrollBar(const TerminalTheme& theme) {
    const QColor background = QColor::fromRgba(theme.background);
    const QColor foreground = QColor::fromRgba(theme.foreground);
    // The handle is the text colour at alpha 90, or 150 while hovered or pressed, so it stands out
    // on dark and light themes alike.
    auto rgba = [&](int alpha) {
        return QStringLiteral("rgba(%1,%2,%3,%4)")
            .arg(foreground.red())
            .arg(foreground.green())
            .arg(foreground.blue())
            .arg(alpha);
    };
    scrollBar_->setStyleSheet(
        QStringLiteral("QScrollBar:vertical { background: %1; width: 10px; margin: 0; border: none; }"
                       "QScrollBar::handle:vertical { background: %2; min-height: 24px; border-radius: 3px;"
                       " margin: 2px 2px; }"
                       "QScrollBar::handle:vertical:hover, QScrollBar::handle:vertical:pressed { background: %3; }"
                       "QScrollBar::handle:vertical:disabled { background: transparent; }"
                       "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical"
                       " { height: 0; border: none; background: none; }"
                       "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
            .arg(background.name(), rgba(90), rgba(150)));
}

void TerminalScreen::updateTitle() {
    const QString hostName = target_.host->name;
    // Once there is an agent session its title counts, even an empty one, and the target's name is
    // no longer used.
    const std::optional<QString> sessionName = agent_ ? agent_->title() : target_.sessionName;
    title_->setText(hostName);
    subtitle_->setText(sessionName.value_or(QString()));
    subtitle_->setVisible(sessionName && !sessionName->isEmpty());
    const QString wanted = tabTitle();
    // This runs on every state change, so the signal is limited to titles that really differ from
    // the last one reported.
    if (wanted != reportedTitle_) {
        reportedTitle_ = wanted;
        Q_EMIT tabTitleChanged(wanted);
    }
}

// A session "build" on the host "web" gives "build · web"; without a session name it is just
// "web".
QString TerminalScreen::tabTitle() const {
    const std::optional<QString> sessionName = agent_ ? agent_->title() : target_.sessionName;
    if (sessionName && !sessionName->isEmpty()) return *sessionName + QStringLiteral(" · ") + target_.host->name;
    return target_.host->name;
}

void TerminalScreen::setActive(bool active) {
    // Only the step from inactive to active takes the focus, so a repeated call does not steal it
    // from another widget.
    const bool becameActive = active && !active_;
    active_ = active;
    // Queued, so the focus is set after the tab switch in progress and is not overridden by it. An
    // ended terminal takes no keys and is left out.
    if (becameActive && linkState_ != LinkState::ended)
        QMetaObject::invokeMethod(view_, qOverload<>(&QWidget::setFocus), Qt::QueuedConnection);
}

void TerminalScreen::copySelection() {
    // With nothing selected the clipboard keeps its contents.
    if (!view_->hasSelection()) {
        view_->clearSelection();
        return;
    }
    // The text has to be read before the selection is cleared.
    QGuiApplication::clipboard()->setText(view_->selectedText());
    view_->clearSelection();
    showSnackBar(this, texts().copied(), std::chrono::seconds(1));
}

void TerminalScreen::pasteClipboard() {
    const QString text = QGuiApplication::clipboard()->text();
    if (!text.isEmpty()) view_->paste(text);
}

// The middle button: the same paste, so the same cleaning and brackets.
void TerminalScreen::pastePrimary() {
    const QString text = primarySelection();
    if (!text.isEmpty()) view_->paste(text);
}

// Returns whether it acted, so that an unused Enter can be passed on. isVisibleTo looks at the bar
// within this screen, and so holds even while the whole tab is hidden.
bool TerminalScreen::activateEndedAction() {
    if (linkState_ != LinkState::ended || !endedBar_->isVisibleTo(this)) return false;
    againButton_->click();
    return true;
}

void TerminalScreen::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Enter on the keypad carries KeypadModifier, which must not count here. Enter with Shift or
    // another modifier goes to the base class.
    const auto mods = event->modifiers() & ~Qt::KeypadModifier;
    if (enter && mods == Qt::NoModifier && activateEndedAction()) return;
    QWidget::keyPressEvent(event);
}

}  // namespace ostrel
