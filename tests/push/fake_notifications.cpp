// A stand-in for the desktop's notification service on a private session bus: it owns
// org.freedesktop.Notifications, writes every Notify call to its standard output as one JSON
// line, answers with ids counting from 1, and emits ActionInvoked when a line
// "emit ID ACTION" arrives on its standard input. It prints "ready" once it owns the name.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QVariantMap>
#include <cstdio>
#include <unistd.h>

namespace {

const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

// Standard output into a pipe is buffered in blocks, so without the flush the reading test would
// wait for a line that is still held here. The newline ends a record; compact JSON has none
// inside.
void say(const QByteArray& line) {
    std::fwrite(line.constData(), 1, std::size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public Q_SLOTS:
    // Qt derives the D-Bus signature from these parameters, so their order and types must stay as
    // the notification interface defines them.
    uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int timeout) {
        // Counting starts at 1 because 0 is no valid notification id. `replaces` is only recorded:
        // a replacing call gets a new id as well.
        const uint id = ++lastId_;
        QJsonObject call{{"id", int(id)},         {"app", app},   {"replaces", int(replaces)},
                         {"icon", icon},          {"title", summary}, {"body", body},
                         {"actions", QJsonArray::fromStringList(actions)},
                         {"desktopEntry", hints.value(QStringLiteral("desktop-entry")).toString()},
                         {"timeout", timeout}};
        // The line goes out before the D-Bus reply, so a test can see the call before the caller
        // knows its id.
        say(QJsonDocument(call).toJson(QJsonDocument::Compact));
        return id;
    }
    QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body")}; }
    void CloseNotification(uint) {}

private:
    uint lastId_ = 0;
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    FakeNotifications service;
    // The object is registered before the name, so a client that finds the name owned also finds
    // the object behind it.
    if (!bus.registerObject(kPath, &service, QDBusConnection::ExportAllSlots) ||
        !bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
        std::fprintf(stderr, "cannot own org.freedesktop.Notifications: %s\n",
                     qPrintable(bus.lastError().message()));
        return 1;
    }
    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[512];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // A result of 0 means the other end closed the pipe, which is how the test stops this
        // process.
        if (got <= 0) {
            QCoreApplication::quit();
            return;
        }
        pending.append(buffer, got);
        // A read may bring half a line or several: "emit 1 def" waits in `pending` until "ault"
        // and the newline arrive, then gives one signal.
        for (qsizetype end; (end = pending.indexOf('\n')) >= 0;) {
            const QList<QByteArray> words = pending.left(end).split(' ');
            pending.remove(0, end + 1);
            if (words.size() == 3 && words[0] == "emit") {
                QDBusMessage signal =
                    QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("ActionInvoked"));
                // The id must be streamed as uint so that the signal has the signature "us".
                signal << uint(words[1].toUInt()) << QString::fromUtf8(words[2]);
                bus.send(signal);
                // Tells that the signal was handed to the bus, not that a receiver has had it.
                say("emitted " + words[1]);
            }
        }
    });
    // The unique bus name goes along so that a test can compare it with the sender of a signal.
    say("ready " + bus.baseService().toUtf8());
    return app.exec();
}

#include "fake_notifications.moc"
