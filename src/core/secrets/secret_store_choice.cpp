#include <QAbstractEventDispatcher>
#include <QFileInfo>
#include <QProcess>

#include "core/async/timeout.h"
#include "core/diag/diag.h"
#include "core/secrets/secret_store.h"

namespace ostrel {

namespace {

using namespace std::chrono_literals;

// libsecret delivers its results through the GLib main loop; Qt runs it only with its GLib
// event dispatcher (the default on Linux unless QT_NO_GLIB is set).
bool eventLoopRunsGlib() {
    auto* dispatcher = QAbstractEventDispatcher::instance();
    return dispatcher && dispatcher->inherits("QEventDispatcherGlib");
}

}  // namespace

Task<bool> secretServiceAlive(QString gdbusProgram, Clock& clock) {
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
                         if (error != QProcess::FailedToStart) return;  // finished follows
                         timer->cancel();
                         promise.resolve(false);
                         process->deleteLater();
                     });
    *timer = clock.startTimer(2s, [process, promise] {
        promise.resolve(false);
        process->kill();  // reaped when it reports finished
    });
    process->start(gdbusProgram,
                   {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                    QStringLiteral("org.freedesktop.secrets"), QStringLiteral("--object-path"),
                    QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("--method"),
                    QStringLiteral("org.freedesktop.DBus.Peer.Ping")});
    return task;
}

Task<std::unique_ptr<SecretStore>> chooseSecretStore(SecretStoreChoice choice) {
    const QString file = choice.directory + QStringLiteral("/secrets.json");
    if (QFileInfo::exists(file)) co_return std::make_unique<FileSecretStore>(file);

    if (!eventLoopRunsGlib() || !co_await secretServiceAlive(choice.gdbusProgram, *choice.clock)) {
        Diag::write(QStringLiteral("no responsive Secret Service, using file store"));
        co_return std::make_unique<FileSecretStore>(file);
    }

    std::unique_ptr<SecretStore> keyring = choice.makeKeyringStore();
    std::exception_ptr failure;
    try {
        co_await withTimeout(keyring->read(QStringLiteral("device_key_seed")), *choice.clock, 3s,
                             QStringLiteral("secure storage read"));
        co_return std::move(keyring);
    } catch (...) {
        failure = std::current_exception();
    }
    Diag::write(QStringLiteral("secure storage unavailable, using file store: ") +
                errorMessage(failure));
    co_return std::make_unique<FileSecretStore>(file);
}

}  // namespace ostrel
