/*
 * Shows desktop notifications by one of two routes and turns clicks into taps. A notification
 * without data goes through a short-lived gdbus process, while one with data goes over the app's
 * own session bus connection, and the id the service answers with is stored beside that data. A
 * later ActionInvoked signal is matched first by the sender's bus name and then by that id, and
 * the data found goes through the repeat filter in handleTap to the taps signal. Ids have meaning
 * only for the service that issued them, so a change of owner empties the store. Clicks arrive
 * only after listenForTaps has been called.
 */
#include "core/notify/desktop_notify.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QVariantMap>

#include "core/async/timed_process.h"
#include "core/diag/diag.h"
#include "l10n/app_localizations.h"

namespace ostrel {

namespace {

using namespace std::chrono_literals;

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// Limit for the bus route, the same 3 seconds the gdbus route gets; when it runs out, Qt delivers
// an error message as the reply.
constexpr int kNotifyTimeoutMs = 3000;

// A single-quoted text literal of the GVariant text format.
QString gvariantText(QString text) {
    // Backslashes go first: the other way round, the backslash put before a quote would itself be
    // doubled and the quote would end the literal early. The text it's becomes 'it\'s'.
    text.replace(u'\\', QStringLiteral("\\\\"));
    text.replace(u'\'', QStringLiteral("\\'"));
    return u'\'' + text + u'\'';
}

// What gdbus said, as one short line: it may quote the texts, which come from servers.
QString oneLogLine(const QByteArray& output) {
    // The cut counts bytes and comes before decoding, so a character split at byte 400 shows as a
    // replacement character. Trimming drops the final newline; line breaks left inside become
    // spaces below.
    QString text = QString::fromUtf8(output.left(400)).trimmed();
    for (QChar& c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) c = u' ';
    return text.isEmpty() ? QStringLiteral("(no message)") : text;
}

QString escapeMarkup(QString text) {
    // The ampersand must be first, or the ones in the new entities would be escaped again and "<"
    // would end up as "&amp;lt;".
    text.replace(u'&', QStringLiteral("&amp;"));
    text.replace(u'<', QStringLiteral("&lt;"));
    text.replace(u'>', QStringLiteral("&gt;"));
    return text;
}

}  // namespace

QStringList linuxNotifyArgs(const QString& title, const QString& body) {
    // The bare "--" ends gdbus's options, so the closing "-1" is read as a value. The values after
    // it follow the order of the Notify method: app name, id to replace (0 for none), icon, title,
    // body, actions, hints, and expiry (-1 leaves it to the service). The body is escaped twice,
    // for markup inside and for GVariant outside: a<b becomes 'a&lt;b'.
    return {QStringLiteral("call"),
            QStringLiteral("--session"),
            QStringLiteral("--dest"),
            QStringLiteral("org.freedesktop.Notifications"),
            QStringLiteral("--object-path"),
            QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("--method"),
            QStringLiteral("org.freedesktop.Notifications.Notify"),
            QStringLiteral("--"),
            gvariantText(QStringLiteral("Ostrel SSH")),
            QStringLiteral("0"),
            gvariantText(QStringLiteral("eu.quenlix.ostrelssh")),
            gvariantText(title),
            gvariantText(escapeMarkup(body)),
            QStringLiteral("[]"),
            QStringLiteral("{'desktop-entry': <'eu.quenlix.ostrelssh'>}"),
            QStringLiteral("-1")};
}

Task<QString> linuxNotifyFailure(QString title, QString body, QString program, Clock* clock) {
    Promise<QString> promise;
    auto task = promise.task();
    // Standard error is kept because it is where the reason for a non-zero exit is read from.
    TimedProcess notify{std::move(program), linuxNotifyArgs(title, body), 3s,
                        /*keepStandardError=*/true};
    // The callback holds its own copy of the promise, as this function has returned by the time
    // the process ends. Each way of ending must resolve it, or the caller awaiting the task would
    // never go on.
    runTimedProcess(std::move(notify), *clock, [promise](ProcessEnd end) {
        switch (end.way) {
            case ProcessEnd::Way::exited:
                if (end.exitCode != 0)
                    promise.resolve(QStringLiteral("exit status %1: ").arg(end.exitCode) +
                                    oneLogLine(end.standardError));
                else
                    promise.resolve(QString());
                break;
            case ProcessEnd::Way::crashed: promise.resolve(QStringLiteral("gdbus crashed")); break;
            case ProcessEnd::Way::cannotStart:
                promise.resolve(QStringLiteral("cannot start: ") + end.startError);
                break;
            case ProcessEnd::Way::timedOut:
                promise.resolve(QStringLiteral("no answer in 3 s"));
                break;
        }
    });
    return task;
}

Task<bool> linuxNotify(QString title, QString body, QString program, Clock* clock) {
    const QString failure = co_await linuxNotifyFailure(std::move(title), std::move(body), std::move(program), clock);
    co_return failure.isEmpty();
}

PushService& PushService::instance() {
    // Never destroyed: it outlives the application object and its bus connection.
    static PushService* service = new PushService;
    return *service;
}

// The clock is kept as a pointer so that setClock can replace it; the log and the clock are not
// owned and must outlive the service.
PushService::PushService(QString program, Diag& diag, Clock& clock)
    : program_(std::move(program)), diag_(diag), clock_(&clock) {}

Task<void> PushService::showLocal(QString title, QString body, PushData data) {
    // The switch is read once, at the start: turning it off later does not stop a notification
    // already on its way.
    if (!enabled_) co_return;
    if (!data.isEmpty()) {
        // Through our own connection: services send the click back to the connection that
        // asked, and a gdbus process is gone by then.
        Task<void> showing = showWithAction(std::move(title), std::move(body), std::move(data));
        co_await showing;
        co_return;
    }
    const QString failure = co_await linuxNotifyFailure(title, body, program_);
    if (!failure.isEmpty()) diag_.log(QStringLiteral("push: show ") + failure);
}

Task<void> PushService::showWithAction(QString title, QString body, PushData data) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        kService, kPath, kInterface, QStringLiteral("Notify"));
    // The C++ types set the D-Bus signature, so uint(0) and int(-1) are spelled out to match what
    // Notify takes. The action list holds pairs of key and label; "default" is the key
    // onActionInvoked looks for.
    call << QStringLiteral("Ostrel SSH") << uint(0) << QStringLiteral("eu.quenlix.ostrelssh")
         << title << escapeMarkup(body)
         << QStringList{QStringLiteral("default"), texts().notificationOpen()}
         << QVariantMap{{QStringLiteral("desktop-entry"), QStringLiteral("eu.quenlix.ostrelssh")}}
         << int(-1);
    Promise<QDBusMessage> promise;
    auto answered = promise.task();
    // asyncCall returns at once and the watcher reports the answer as a signal, so the event loop
    // keeps running during the wait.
    auto* watcher = new QDBusPendingCallWatcher(
        QDBusConnection::sessionBus().asyncCall(call, kNotifyTimeoutMs), this);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, this,
                     [promise](QDBusPendingCallWatcher* done) {
                         promise.resolve(done->reply());
                         // The watcher is still emitting its signal here, so it is deleted later
                         // from the event loop.
                         done->deleteLater();
                     });
    const QDBusMessage reply = co_await answered;
    if (reply.type() == QDBusMessage::ErrorMessage) {
        diag_.log(QStringLiteral("push: show ") +
                  oneLogLine((reply.errorName() + u' ' + reply.errorMessage()).toUtf8()));
        co_return;
    }
    const QList<QVariant> values = reply.arguments();
    // Notify answers with exactly one unsigned id. Without it a click could not be matched, so
    // nothing is remembered.
    if (values.size() != 1 || values.front().userType() != QMetaType::UInt) {
        diag_.log(QStringLiteral("push: show no notification id"));
        co_return;
    }
    // This comes before remember, as clearing afterwards would drop the entry just added. On the
    // first answer serviceOwner_ is empty, so the sender is taken as owner here too.
    if (reply.service() != serviceOwner_) {
        // Another service took over: the ids of the earlier one mean nothing now.
        shown_.clear();
        serviceOwner_ = reply.service();
    }
    remember(values.front().toUInt(), std::move(data));
}

void PushService::remember(uint id, PushData data) {
    // A service may hand out an id again. Dropping the old entry keeps ids unique in the list, so
    // a click finds the newest data. New entries go to the back and the oldest leave from the
    // front: the 65th pushes out the first.
    std::erase_if(shown_, [id](const Shown& each) { return each.id == id; });
    shown_.push_back({id, std::move(data)});
    while (shown_.size() > std::size_t(kRememberedNotifications)) shown_.pop_front();
}

void PushService::listenForTaps() {
    // A second connection would deliver each click twice, so later calls return here.
    if (listening_) return;
    listening_ = true;
    QDBusConnection bus = QDBusConnection::sessionBus();
    // No sender in the match: the owner is compared by hand, without a blocking look-up.
    if (!bus.connect(QString(), kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                     SLOT(onActionInvoked(QDBusMessage))))
        diag_.log(QStringLiteral("push: no session bus for clicks on notifications"));
    // Catches a notification service that restarts or is replaced between two notifications, when
    // no reply would reveal it.
    ownerWatch_ = new QDBusServiceWatcher(kService, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(ownerWatch_, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& newOwner) { onServiceOwnerChanged(newOwner); });
}

void PushService::onServiceOwnerChanged(const QString& newOwner) {
    shown_.clear();
    // The new owner is empty when the service has left the bus; onActionInvoked then ignores
    // signals until an owner is known again.
    serviceOwner_ = newOwner;
}

void PushService::onActionInvoked(const QDBusMessage& message) {
    if (serviceOwner_.isEmpty() || message.service() != serviceOwner_) return;
    const QList<QVariant> values = message.arguments();
    // The signal carries the notification's id and the key of the action. Types are checked
    // because the match made in listenForTaps does not fix the signature.
    if (values.size() != 2 || values[0].userType() != QMetaType::UInt ||
        values[1].userType() != QMetaType::QString)
        return;
    if (values[1].toString() != QStringLiteral("default")) return;
    const uint id = values[0].toUInt();
    // The entry stays after a click, so a second click on the same notification is found again and
    // left to handleTap to judge.
    for (const Shown& each : shown_)
        if (each.id == id) {
            handleTap(each.data);
            return;
        }
}

void PushService::handleTap(const PushData& data) {
    const QString fp = data.value(QStringLiteral("fp"));
    if (fp.isEmpty()) return;
    // Fingerprint and session together name the target: "A" with session "7" gives "A|7", and
    // without a session "A|null". Taps for two sessions of one server are therefore not taken for
    // repeats.
    const QString key = fp + u'|' + data.value(QStringLiteral("session"), QStringLiteral("null"));
    const Clock::TimePoint now = clock_->now();
    // A service or platform may deliver one click twice.
    if (lastTapTime_ && key == lastTapKey_ && now - *lastTapTime_ < std::chrono::seconds(3)) return;
    // Only an accepted tap moves the time, so dropped repeats do not stretch the window: of equal
    // taps at 0, 2 and 4 seconds, the first and last are emitted. Both values are stored before
    // the signal, so a repeat arriving while a receiver runs is already recognised.
    lastTapKey_ = key;
    lastTapTime_ = now;
    Q_EMIT taps(data);
}

}  // namespace ostrel
