#pragma once

// Desktop notifications through the freedesktop notification service: plain ones with
// gdbus, ones a click can open through the app's own bus connection, whose clicks come back
// as taps.

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <deque>
#include <optional>

#include "core/async/clock.h"
#include "core/async/task.h"
#include "core/diag/diag.h"

class QDBusMessage;
class QDBusServiceWatcher;

namespace ostrel {

// The gdbus arguments for one notification. The body may carry markup for the service, so
// text from servers has "&", "<" and ">" escaped there.
QStringList linuxNotifyArgs(const QString& title, const QString& body);

// Shows a notification; gives why the service did not take it within 3 seconds, or an
// empty text when it did.
Task<QString> linuxNotifyFailure(QString title, QString body, QString program = QStringLiteral("gdbus"),
                                 Clock* clock = &Clock::system());

// Shows a notification; true when the service took it within 3 seconds. A gdbus that hangs
// is killed and reaped without ever blocking the UI.
Task<bool> linuxNotify(QString title, QString body, QString program = QStringLiteral("gdbus"),
                       Clock* clock = &Clock::system());

// What a click on a notification carries: "fp" (the server's host key fingerprint) and
// "session" (the agent session id), when there is one.
using PushData = QMap<QString, QString>;

// The desktop's push service: shows notifications while its switch (the "push" setting) is
// on, and turns clicks on the ones it showed into taps. Desktops have no push relay and
// cannot tell whether the window is in front.
class PushService : public QObject {
    Q_OBJECT

public:
    // How many shown notifications are remembered for their clicks.
    static constexpr int kRememberedNotifications = 64;

    // The app's service, which shows notifications with gdbus and logs to Diag::instance().
    static PushService& instance();
    // A service that shows notifications with `program` and logs to `diag`.
    explicit PushService(QString program = QStringLiteral("gdbus"), Diag& diag = Diag::instance(),
                         Clock& clock = Clock::system());

    bool enabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    // The clock that tells repeated taps apart.
    void setClock(Clock& clock) { clock_ = &clock; }

    // Shows a notification while enabled; logs "push: show " and the reason when the
    // service did not take it. With `data` the notification offers its default action and a
    // click on it becomes a tap carrying `data`.
    Task<void> showLocal(QString title, QString body, PushData data = {});
    std::optional<bool> windowInFront() const { return std::nullopt; }

    // Starts listening for clicks on the notifications this service shows (once).
    void listenForTaps();
    // Whether a click on the notification with this id would become a tap: the service's
    // answer to showing it has been taken in.
    bool remembers(uint id) const {
        return std::any_of(shown_.begin(), shown_.end(), [id](const auto& each) { return each.id == id; });
    }
    // A tap from any source: dropped without "fp", or when it repeats the last one within
    // 3 seconds; otherwise emitted on taps().
    void handleTap(const PushData& data);

Q_SIGNALS:
    // The data of a notification the user clicked.
    void taps(const ostrel::PushData& data);

private Q_SLOTS:
    // Reached by name from the bus connection.
    void onActionInvoked(const QDBusMessage& message);

private:
    struct Shown {
        uint id;
        PushData data;
    };
    Task<void> showWithAction(QString title, QString body, PushData data);
    void onServiceOwnerChanged(const QString& newOwner);
    void remember(uint id, PushData data);

    bool enabled_ = true;
    QString program_;
    Diag& diag_;
    Clock* clock_;
    bool listening_ = false;
    QDBusServiceWatcher* ownerWatch_ = nullptr;
    // The unique bus name of the notification service that took our notifications: only
    // its ActionInvoked signals count, since any client on the bus can emit one.
    QString serviceOwner_;
    std::deque<Shown> shown_;
    QString lastTapKey_;
    std::optional<Clock::TimePoint> lastTapTime_;
};

}  // namespace ostrel
