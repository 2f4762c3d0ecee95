#include "ui/terminal/keep_awake.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include "core/diag/diag.h"

namespace ostrel {

namespace {

int screens = 0;
// The cookie of our inhibition; 0 while there is none (or it has not been granted yet).
uint cookie = 0;
bool wanted = false;

QDBusMessage screenSaverCall(const QString& method) {
    return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.ScreenSaver"),
                                          QStringLiteral("/org/freedesktop/ScreenSaver"),
                                          QStringLiteral("org.freedesktop.ScreenSaver"), method);
}

void inhibit() {
    wanted = true;
    QDBusMessage call = screenSaverCall(QStringLiteral("Inhibit"));
    call << QStringLiteral("Ostrel SSH") << QStringLiteral("terminal open");
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [](QDBusPendingCallWatcher* done) {
        QDBusPendingReply<uint> reply = *done;
        done->deleteLater();
        if (reply.isError()) {
            Diag::write(QStringLiteral("keep awake unavailable: ") + reply.error().name());
            return;
        }
        cookie = reply.value();
        if (!wanted) {  // released while the answer was on its way
            QDBusMessage undo = screenSaverCall(QStringLiteral("UnInhibit"));
            undo << cookie;
            QDBusConnection::sessionBus().asyncCall(undo);
            cookie = 0;
        }
    });
}

void uninhibit() {
    wanted = false;
    if (cookie == 0) return;
    QDBusMessage call = screenSaverCall(QStringLiteral("UnInhibit"));
    call << cookie;
    QDBusConnection::sessionBus().asyncCall(call);
    cookie = 0;
}

}  // namespace

void KeepAwake::acquire() {
    if (screens++ == 0) inhibit();
}

void KeepAwake::release() {
    if (--screens <= 0) {
        screens = 0;
        uninhibit();
    }
}

int KeepAwake::count() { return screens; }

}  // namespace ostrel
