#include <QFileInfo>

#include "core/async/timed_process.h"
#include "core/async/timeout.h"
#include "core/diag/diag.h"
#include "core/secrets/secret_store.h"

namespace ostrel {

namespace {

using namespace std::chrono_literals;

const QString kDeviceKeySeed = QStringLiteral("device_key_seed");

}  // namespace

Task<std::optional<bool>> secretServiceAlive(QString gdbusProgram, Clock& clock) {
    Promise<std::optional<bool>> promise;
    auto task = promise.task();
    TimedProcess ping{
        gdbusProgram,
        {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
         QStringLiteral("org.freedesktop.secrets"), QStringLiteral("--object-path"),
         QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("--method"),
         QStringLiteral("org.freedesktop.DBus.Peer.Ping")},
        2s};
    runTimedProcess(std::move(ping), clock, [promise](ProcessEnd end) {
        switch (end.way) {
            case ProcessEnd::Way::exited: promise.resolve(end.exitCode == 0); break;
            case ProcessEnd::Way::crashed:
            case ProcessEnd::Way::timedOut: promise.resolve(false); break;
            case ProcessEnd::Way::cannotStart:
                promise.resolve(std::nullopt);  // no answer either way
                break;
        }
    });
    return task;
}

bool sessionBusAddressKnown() {
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

Task<std::unique_ptr<SecretStore>> chooseSecretStore(SecretStoreChoice choice) {
    const QString file = choice.directory + QStringLiteral("/secrets.json");
    if (QFileInfo::exists(file)) co_return std::make_unique<FileSecretStore>(file);

    // No bus to ask: as good as a ping that failed, without waiting out its time limit.
    if (!choice.sessionBusKnown()) {
        Diag::write(
            QStringLiteral("no session bus, no responsive Secret Service, using file store"));
        co_return std::make_unique<FileSecretStore>(file);
    }

    // Falling back creates secrets.json, which is then used for good: only a probe that ran
    // and failed may do that. A gdbus that cannot be started says nothing about the keyring.
    Task<std::optional<bool>> ping = secretServiceAlive(choice.gdbusProgram, *choice.clock);
    const std::optional<bool> alive = co_await ping;
    if (alive == false) {
        Diag::write(QStringLiteral("no responsive Secret Service, using file store"));
        co_return std::make_unique<FileSecretStore>(file);
    }

    std::unique_ptr<KeyringStore> keyring = choice.makeKeyringStore();
    std::optional<KeyringStore::Presence> presence;
    std::exception_ptr failure;
    try {
        // Asks the user nothing, so a keyring that answers at all answers within the limit.
        Task<KeyringStore::Presence> probe =
            withTimeout(keyring->presence(kDeviceKeySeed), *choice.clock, 3s,
                        QStringLiteral("secure storage read"));
        presence = co_await probe;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        Diag::write(QStringLiteral("secure storage unavailable, using file store: ") +
                    errorMessage(failure));
        co_return std::make_unique<FileSecretStore>(file);
    }
    if (*presence == KeyringStore::Presence::locked) {
        // The user may take a while to type the keyring's password: no time limit here.
        Diag::write(QStringLiteral("keyring locked, waiting for it to be unlocked"));
        bool unlocked = false;
        QString why = QStringLiteral("declined");
        try {
            Task<bool> unlocking = keyring->unlock(kDeviceKeySeed);
            unlocked = co_await unlocking;
        } catch (...) {
            why = errorMessage(std::current_exception());  // a prompt dismissed, say
        }
        if (!unlocked) {
            // Not a failed probe: the keyring is there. Start without its secrets this
            // run and ask again at the next start.
            Diag::write(QStringLiteral("keyring stayed locked (%1), its secrets are "
                                       "unavailable until the next start")
                            .arg(why));
            co_return std::make_unique<UnsavedSecretStore>();
        }
    }
    co_return std::move(keyring);
}

}  // namespace ostrel
