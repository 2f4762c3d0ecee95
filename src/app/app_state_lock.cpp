// The app lock's part of the state: the lock itself and the reset that forgets it.

#include "app/app_state.h"
#include "core/lock/pin_lock.h"

namespace ostrel {

namespace {
const QString kDeviceKeySeed = QStringLiteral("device_key_seed");
}  // namespace

PinLock& AppState::pinLock() {
    if (!pinLock_) pinLock_ = std::make_unique<PinLock>(*secrets_);
    return *pinLock_;
}

Task<void> AppState::forgetPinAndPasswords() {
    const std::vector<HostPtr> hosts = hosts_;
    for (const HostPtr& host : hosts) {
        QString name = QStringLiteral("pw_") + host->id;
        co_await secrets_->remove(std::move(name));
    }
    // A copy: each removal changes the list.
    const std::vector<ImportedKey> imported = keys_.keys();
    for (const ImportedKey& key : imported) co_await keys_.remove(key);
    co_await secrets_->remove(kDeviceKeySeed);
    co_await pinLock().clear();
    std::function<void(SettingsValues&)> lockOff = [](SettingsValues& values) {
        values.appLock = false;
    };
    co_await settings_->update(std::move(lockOff));
}

}  // namespace ostrel
