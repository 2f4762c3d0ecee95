#pragma once

// "Connect with phone": this device shows a code (as a QR code and as text) and waits for a
// phone that already has servers to send them. Each code lives in its own relay mailbox for
// five minutes; leaving the screen or asking for a new code deletes the mailbox, unless
// servers already arrived through it.

#include <QPointer>
#include <memory>
#include <optional>

#include "core/async/clock.h"
#include "core/async/task.h"
#include "core/model/host.h"
#include "ui/kit/navigator.h"

class QLabel;
class QPushButton;
class QStackedWidget;

namespace ostrel {

class AppState;
class LinkWindow;
class QrCodeView;
class RelayBox;

class LinkScreen : public Page {
    Q_OBJECT

public:
    static constexpr auto kCountdownEvery = std::chrono::seconds(1);
    static constexpr auto kPollEvery = std::chrono::seconds(2);

    // `clock` drives the countdown, the polling and the relay's time limits.
    explicit LinkScreen(AppState& state, Clock& clock = Clock::system(), QWidget* parent = nullptr);
    ~LinkScreen() override;

    // Finishes when the screen is left: with the host to open after a link arrived (or
    // null), null when the user left without one.
    Task<HostPtr> closed() const { return closed_.task(); }
    // The window whose code is shown, if any.
    const LinkWindow* window() const { return window_.get(); }

    // Drops the shown code (deleting its mailbox) and opens a new one.
    void newCode();

protected:
    void showEvent(QShowEvent* event) override;

private:
    enum class View { opening, waiting, ended };

    RelayBox box() const;
    void show(View view);
    void startTimers();
    void stopTimers();
    void countdownTick();
    void pollTick();
    bool expired() const;
    void endWith(const QString& text);
    Task<void> openWindow(std::uint64_t generation);
    Task<void> poll(std::uint64_t generation);
    Task<void> addReceived(std::uint64_t generation, QString from, std::vector<HostPtr> hosts);
    void finish(HostPtr open);
    void pagesChanged();
    // The screen went: stops the timers, cancels the mailbox unless a link came, and
    // discards whatever is still under way.
    void leave();

    AppState& state_;
    Clock& clock_;
    std::shared_ptr<const LinkWindow> window_;
    Clock::TimePoint deadline_{};
    std::uint64_t generation_ = 0;  // of the shown window; results of older ones are dropped
    bool received_ = false;
    bool polling_ = false;
    bool left_ = false;
    TimerHandle countdown_;
    TimerHandle pollTimer_;
    Promise<HostPtr> closed_;

    QStackedWidget* views_ = nullptr;
    QLabel* endedText_ = nullptr;
    QrCodeView* qr_ = nullptr;
    QLabel* code_ = nullptr;
    QLabel* validFor_ = nullptr;
};

// Pushes the link screen over the page of `context` and finishes when it is left (see
// LinkScreen::closed).
Task<HostPtr> openLinkScreen(QPointer<QWidget> context, AppState& state,
                             Clock& clock = Clock::system());

}  // namespace ostrel
