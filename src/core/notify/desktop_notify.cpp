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
    auto* process = new QProcess;
    process->setStandardOutputFile(QProcess::nullDevice());
    auto timer = std::make_shared<TimerHandle>();
    QObject::connect(process, &QProcess::finished, process,
                     [process, promise, timer](int code, QProcess::ExitStatus status) {
                         timer->cancel();
                         if (status != QProcess::NormalExit)
                             promise.resolve(QStringLiteral("gdbus crashed"));
                         else if (code != 0)
                             promise.resolve(QStringLiteral("exit status %1: ").arg(code) +
                                             oneLogLine(process->readAllStandardError()));
                         else
                             promise.resolve(QString());
                         process->deleteLater();
                     });
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [process, promise, timer](QProcess::ProcessError error) {
                         if (error != QProcess::FailedToStart) return;
                         timer->cancel();
                         promise.resolve(QStringLiteral("cannot start: ") + process->errorString());
                         process->deleteLater();
                     });
    *timer = clock->startTimer(3s, [process, promise] {
        promise.resolve(QStringLiteral("no answer in 3 s"));
        process->kill();  // reaped when it reports finished
    });
    process->start(program, linuxNotifyArgs(title, body));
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
    if (!failure.isEmpty()) Diag::write(QStringLiteral("push: show ") + failure);
}

}  // namespace ostrel
