/*
 * Shows this device's offer as a QR code and a short code, polls the relay for the servers sent in
 * answer and adds them to the state. newCode() begins a run, openWindow() opens it on the relay
 * and starts the timers, and a link found by poll() goes through addReceived() to finish(), which
 * settles closed_ and pops the page. The network tasks run detached: after each wait they compare
 * their generation with generation_ and drop the result if a new code or leave() has moved it on.
 */
#include "ui/link/link_screen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/add_linked_hosts.h"
#include "app/app_state.h"
#include "core/describe/describe_error.h"
#include "core/diag/diag.h"
#include "core/errors/errors.h"
#include "core/link/describe_link_error.h"
#include "core/relay/link_window.h"
#include "core/relay/relay_box.h"
#include "l10n/app_localizations.h"
#include "ui/kit/buttons.h"
#include "ui/kit/containers.h"
#include "ui/kit/labels.h"
#include "ui/kit/snack_bar.h"
#include "ui/kit/style.h"
#include "ui/kit/title_bar.h"
#include "ui/link/busy_indicator.h"
#include "ui/link/device_link_flow.h"
#include "ui/link/qr_code.h"

namespace ostrel {

namespace {

constexpr int kMaxContentWidth = 560;

QString remainingText(std::chrono::nanoseconds left) {
    // Fractions are cut off and a negative rest counts as 0: 125 s gives "2:05", 59.9 s gives
    // "0:59" and -3 s gives "0:00".
    const auto seconds = std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::seconds>(left).count());
    return QString::number(seconds / 60) + u':' +
           QStringLiteral("%1").arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QLabel* centredText(const QString& text, QWidget* parent) {
    QLabel* label = plainLabel(text, parent, true);
    label->setAlignment(Qt::AlignHCenter);
    return label;
}

// A relay that cannot be reached now may be reachable at the next tick; a relay answer we
// cannot read is not shown either. Everything else ends the window.
bool passingPollError(const std::exception_ptr& error) {
    // Rethrowing is the way to learn the type behind an exception_ptr. A DeviceLinkError passes if
    // its problem is the relay, so a corrupted one ends the window; exceptions of other types
    // pass.
    try {
        std::rethrow_exception(error);
    } catch (const DeviceLinkError& e) {
        return e.problem() == DeviceLinkProblem::relay;
    } catch (...) {
        return true;
    }
}

}  // namespace

LinkScreen::LinkScreen(AppState& state, Clock& clock, QWidget* parent)
    : Page(parent), state_(state), clock_(clock) {
    setObjectName(QStringLiteral("linkScreen"));
    const AppLocalizations& l10n = texts();
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(new TitleBar(l10n.connectWithPhone(), true, this));

    // show() uses the View value as the page index, so the pages must be added in the order of
    // those values: opening, waiting, ended. The stack hides the pages that are not current, which
    // also stops their arcs.
    views_ = new QStackedWidget;

    auto* opening = new QWidget;
    auto* openingLayout = new QVBoxLayout(opening);
    openingLayout->setContentsMargins(24, 64, 24, 24);
    auto* openingSpinner = new BusyIndicator(48, opening);
    openingSpinner->setObjectName(QStringLiteral("openingProgress"));
    openingLayout->addWidget(openingSpinner, 0, Qt::AlignHCenter);
    openingLayout->addStretch(1);
    views_->addWidget(opening);

    auto* waiting = new QWidget;
    waiting->setObjectName(QStringLiteral("waitingView"));
    auto* layout = new QVBoxLayout(waiting);
    layout->setContentsMargins(24, 16, 24, 24);
    layout->setSpacing(14);
    layout->addWidget(centredText(l10n.linkShowInstructions(), waiting));
    qr_ = new QrCodeView(waiting);
    qr_->setObjectName(QStringLiteral("linkQr"));
    layout->addWidget(qr_, 0, Qt::AlignHCenter);
    QLabel* noCamera = centredText(l10n.linkNoCamera(), waiting);
    setStyleRole(noCamera, "secondary");
    layout->addWidget(noCamera);
    code_ = plainLabel({}, waiting);
    code_->setObjectName(QStringLiteral("linkCode"));
    code_->setAlignment(Qt::AlignHCenter);
    code_->setFont(monoFont(30));
    code_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    layout->addWidget(code_);
    validFor_ = centredText({}, waiting);
    validFor_->setObjectName(QStringLiteral("validFor"));
    layout->addWidget(validFor_);
    auto* waitRow = new QWidget(waiting);
    auto* waitLayout = new QHBoxLayout(waitRow);
    waitLayout->setContentsMargins(0, 0, 0, 0);
    waitLayout->setSpacing(10);
    waitLayout->addStretch(1);
    waitLayout->addWidget(new BusyIndicator(18, waitRow));
    waitLayout->addWidget(plainLabel(l10n.linkWaiting(), waitRow));
    waitLayout->addStretch(1);
    layout->addWidget(waitRow);
    QLabel* passwords = centredText(l10n.linkPasswordsNote(), waiting);
    passwords->setFont(scaledFont(passwords->font(), 0.85));
    setStyleRole(passwords, "secondary");
    layout->addWidget(passwords);
    layout->addStretch(1);
    views_->addWidget(waiting);

    auto* ended = new QWidget;
    ended->setObjectName(QStringLiteral("endedView"));
    auto* endedLayout = new QVBoxLayout(ended);
    endedLayout->setContentsMargins(24, 48, 24, 24);
    endedLayout->setSpacing(16);
    endedText_ = centredText({}, ended);
    endedText_->setObjectName(QStringLiteral("endedText"));
    endedLayout->addWidget(endedText_);
    QPushButton* again = filledButton(l10n.linkNewCode(), ended);
    again->setObjectName(QStringLiteral("newCode"));
    connect(again, &QPushButton::clicked, this, [this] { newCode(); });
    endedLayout->addWidget(again, 0, Qt::AlignHCenter);
    endedLayout->addStretch(1);
    views_->addWidget(ended);

    outer->addWidget(plainScrollArea(centered(views_, kMaxContentWidth, nullptr), this), 1);
    // Comes last because newCode() writes into the labels and the QR view made above.
    newCode();
}

LinkScreen::~LinkScreen() {
    // Covers a page deleted without a pagesChanged() before it; if leave() has already run, this
    // call does nothing.
    leave();
}

RelayBox LinkScreen::box() const {
    // Made anew for each request, with the relay address that the settings hold at that moment.
    return RelayBox(state_.settings().values().relayUrl, clock_);
}

void LinkScreen::show(View view) {
    views_->setCurrentIndex(static_cast<int>(view));
}

void LinkScreen::newCode() {
    if (left_) return;
    stopTimers();
    // A window that has delivered its link is not cancelled; on the first run there is none yet.
    if (window_ && !received_) window_->cancel(box()).detach();
    window_.reset();
    received_ = false;
    // A poll of the last run returns before it clears this flag, so without the reset the new run
    // would never poll.
    polling_ = false;
    // Makes the results of earlier runs stale: if run 1's open() returns when generation_ is
    // already 2, it is dropped.
    const std::uint64_t generation = ++generation_;
    // A key made up for this run would be installed on the phone's servers and then lost.
    if (!state_.deviceKeyAvailable()) {
        // window_ is still null here, so leave() has nothing to cancel; the ended view's button
        // tries again.
        endWith(texts().keyringUnavailable());
        return;
    }
    window_ = std::make_shared<const LinkWindow>(linkDeviceLabel(),
                                                 state_.devicePublicKey() +
                                                     QStringLiteral(" ostrel-ssh-linux"));
    // The offer runs out 300 s after it was made; the countdown follows this device's clock.
    deadline_ = clock_.now() + std::chrono::seconds(LinkWindow::kOfferSeconds);
    // The QR code carries the whole offer, while the short code lets the other device fetch that
    // offer from the relay.
    qr_->setText(QByteArray::fromStdString(window_->offer().toUrl()));
    code_->setText(QString::fromStdString(formatLinkCode(window_->secrets().code())));
    // Set here too, or the waiting view would show an empty or old time until the first countdown
    // tick.
    validFor_->setText(texts().linkValidFor(remainingText(deadline_ - clock_.now())));
    show(View::opening);
    openWindow(generation).detach();
}

Task<void> LinkScreen::openWindow(std::uint64_t generation) {
    QPointer<LinkScreen> self(this);
    // This reference keeps the window alive through the wait, even if newCode() resets window_
    // meanwhile.
    const std::shared_ptr<const LinkWindow> window = window_;
    std::exception_ptr failure;
    try {
        Task<void> opening = window->open(box());
        co_await opening;
    } catch (...) {
        failure = std::current_exception();
    }
    // self comes first: if the screen was destroyed during the wait, no member may be read.
    if (!self || self->left_ || self->generation_ != generation) co_return;
    if (failure) {
        Diag::write(QStringLiteral("link window: open failed: ") + errorMessage(failure));
        self->endWith(describeLinkError(texts(), failure));
        co_return;
    }
    Diag::write(QStringLiteral("link window: open"));
    self->show(View::waiting);
    // Polling begins once the window is open. The deadline was set in newCode(), so the time spent
    // opening counts against it.
    self->startTimers();
}

void LinkScreen::startTimers() {
    countdown_ = clock_.startTimer(kCountdownEvery, [this] { countdownTick(); });
    pollTimer_ = clock_.startTimer(kPollEvery, [this] { pollTick(); });
}

void LinkScreen::stopTimers() {
    countdown_.cancel();
    pollTimer_.cancel();
}

bool LinkScreen::expired() const {
    // The deadline itself already counts as expired.
    return clock_.now() >= deadline_;
}

void LinkScreen::countdownTick() {
    if (expired()) {
        endWith(texts().linkErrExpired());
        return;
    }
    validFor_->setText(texts().linkValidFor(remainingText(deadline_ - clock_.now())));
    // The timer is set again by its own tick, so a tick that ends the window leaves none behind.
    countdown_ = clock_.startTimer(kCountdownEvery, [this] { countdownTick(); });
}

void LinkScreen::pollTick() {
    // Set again before the checks below, so a tick skipped because a slow poll is still running
    // does not end the polling.
    pollTimer_ = clock_.startTimer(kPollEvery, [this] { pollTick(); });
    // Never two polls at once; none after the link came or the code ran out.
    if (polling_ || received_ || expired()) return;
    // Set before the poll starts: a poll that finished at once would clear the flag first, and
    // setting it afterwards would block all later ones.
    polling_ = true;
    poll(generation_).detach();
}

Task<void> LinkScreen::poll(std::uint64_t generation) {
    QPointer<LinkScreen> self(this);
    const std::shared_ptr<const LinkWindow> window = window_;
    std::optional<ReceivedLink> link;
    std::exception_ptr failure;
    try {
        Task<std::optional<ReceivedLink>> receiving = window->receive(box());
        link = co_await receiving;
    } catch (...) {
        failure = std::current_exception();
    }
    // Left, or another code shown meanwhile: this result belongs to nobody.
    if (!self || self->left_ || self->generation_ != generation) co_return;
    // Cleared after the generation check, so an old poll cannot clear the flag of one that belongs
    // to the new run.
    self->polling_ = false;
    if (failure) {
        Diag::write(QStringLiteral("link window: poll failed: ") + errorMessage(failure));
        // A passing error leaves the timers running, and the next tick asks again.
        if (!passingPollError(failure)) self->endWith(describeLinkError(texts(), failure));
        co_return;
    }
    if (!link) co_return;
    // Both steps come before the wait in addReceived(): otherwise the countdown could declare the
    // code expired while servers are being added, and leaving would cancel a window that has done
    // its work.
    self->received_ = true;
    self->stopTimers();
    Diag::write(QStringLiteral("link window: received %1 servers").arg(link->hosts.size()));
    co_await self->addReceived(generation, link->from, std::move(link->hosts));
}

Task<void> LinkScreen::addReceived(std::uint64_t generation, QString from, std::vector<HostPtr> hosts) {
    QPointer<LinkScreen> self(this);
    // Taken now, because the vector is moved away before the message needs the count.
    const int count = static_cast<int>(hosts.size());
    HostPtr open;
    std::exception_ptr failure;
    try {
        Task<HostPtr> adding = addLinkedHosts(state_, std::move(hosts));
        open = co_await adding;
    } catch (...) {
        failure = std::current_exception();
    }
    // Leaving during the wait drops the message and the result, but does not take back what was
    // added.
    if (!self || self->left_ || self->generation_ != generation) co_return;
    if (failure) {
        self->endWith(describeError(texts(), failure));
        co_return;
    }
    // Shown while this page can still serve as the context; finish() may pop it.
    showSnackBar(self, texts().linkReceived(count, from));
    self->finish(std::move(open));
}

void LinkScreen::endWith(const QString& text) {
    // generation_ stays as it is, so a poll under way when the code runs out can still deliver its
    // link.
    stopTimers();
    endedText_->setText(text);
    show(View::ended);
}

void LinkScreen::finish(HostPtr open) {
    // Must come before the pop: leaving the navigator leads to leave(), which settles closed_ with
    // a null host if nothing else has.
    if (!closed_.isSettled()) closed_.resolve(std::move(open));
    Navigator* navigator = Navigator::of(this);
    // pop() takes the top page, which may be another one opened over this screen.
    if (navigator && navigator->top() == this) navigator->pop();
}

void LinkScreen::leave() {
    if (left_) return;
    left_ = true;
    // Together with left_ this makes the tasks still waiting drop their results.
    ++generation_;
    stopTimers();
    if (window_ && !received_) {
        Diag::write(QStringLiteral("link window: cancelled"));
        window_->cancel(box()).detach();
    }
    // Whoever waits on closed() must get an answer; a null host means that no server was received.
    if (!closed_.isSettled()) closed_.resolve(HostPtr());
}

void LinkScreen::showEvent(QShowEvent* event) {
    Page::showEvent(event);
    // The page is made without a parent, so its navigator is looked up when it is shown. Show
    // events can repeat, and the unique connection keeps pagesChanged() from being called twice
    // per signal.
    if (Navigator* navigator = Navigator::of(this))
        connect(navigator, &Navigator::pagesChanged, this, &LinkScreen::pagesChanged,
                Qt::UniqueConnection);
}

void LinkScreen::pagesChanged() {
    // Popped pages stay children of the navigator until they are deleted.
    Navigator* navigator = Navigator::of(this);
    // A page merely covered by another still has an index, so its window stays open.
    if (navigator && navigator->indexOf(this) < 0) leave();
}

Task<HostPtr> openLinkScreen(QPointer<QWidget> context, AppState& state, Clock& clock) {
    Navigator* navigator = context ? Navigator::of(context) : nullptr;
    if (!navigator) co_return HostPtr();
    auto* screen = new LinkScreen(state, clock);
    // Taken before the push, and the screen pointer is not used after the wait: the page may be
    // deleted by then.
    Task<HostPtr> closing = screen->closed();
    navigator->push(screen);
    co_return co_await closing;
}

}  // namespace ostrel
