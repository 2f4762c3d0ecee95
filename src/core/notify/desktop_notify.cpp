#include "core/notify/desktop_notify.h"

#include "core/async/timed_process.h"
#include "core/diag/diag.h"

namespace ostrel {

namespace {

using namespace std::chrono_literals;

// A single-quoted text literal of the GVariant text format.
QString gvariantText(QString text) {
    text.replace(u'\\', QStringLiteral("\\\\"));
    text.replace(u'\'', QStringLiteral("\\'"));
    return u'\'' + text + u'\'';
}

// What gdbus said, as one short line: it may quote the texts, which come from servers.
QString oneLogLine(const QByteArray& output) {
    QString text = QString::fromUtf8(output.left(400)).trimmed();
    for (QChar& c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) c = u' ';
    return text.isEmpty() ? QStringLiteral("(no message)") : text;
}

QString escapeMarkup(QString text) {
    text.replace(u'&', QStringLiteral("&amp;"));
    text.replace(u'<', QStringLiteral("&lt;"));
    text.replace(u'>', QStringLiteral("&gt;"));
    return text;
}

}  // namespace

QStringList linuxNotifyArgs(const QString& title, const QString& body) {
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
    TimedProcess notify{std::move(program), linuxNotifyArgs(title, body), 3s,
                        /*keepStandardError=*/true};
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
    static PushService service;
    return service;
}

Task<void> PushService::showLocal(QString title, QString body) {
    if (!enabled_) co_return;
    const QString failure = co_await linuxNotifyFailure(title, body, program_);
    if (!failure.isEmpty()) diag_.log(QStringLiteral("push: show ") + failure);
}

}  // namespace ostrel
