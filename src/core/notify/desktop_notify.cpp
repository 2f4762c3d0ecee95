#include "core/notify/desktop_notify.h"

#include <QProcess>
#include <memory>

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

Task<bool> linuxNotify(QString title, QString body, QString program, Clock* clock) {
    Promise<bool> promise;
    auto task = promise.task();
    auto* process = new QProcess;
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    auto timer = std::make_shared<TimerHandle>();
    QObject::connect(process, &QProcess::finished, process,
                     [process, promise, timer](int code, QProcess::ExitStatus status) {
                         timer->cancel();
                         promise.resolve(status == QProcess::NormalExit && code == 0);
                         process->deleteLater();
                     });
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [process, promise, timer](QProcess::ProcessError error) {
                         if (error != QProcess::FailedToStart) return;
                         timer->cancel();
                         promise.resolve(false);
                         process->deleteLater();
                     });
    *timer = clock->startTimer(3s, [process, promise] {
        promise.resolve(false);
        process->kill();  // reaped when it reports finished
    });
    process->start(program, linuxNotifyArgs(title, body));
    return task;
}

PushService& PushService::instance() {
    static PushService service;
    return service;
}

Task<void> PushService::showLocal(QString title, QString body) {
    if (!enabled_) co_return;
    const bool shown = co_await linuxNotify(title, body, program_);
    if (!shown) Diag::write(QStringLiteral("push: show failed"));
}

}  // namespace ostrel
