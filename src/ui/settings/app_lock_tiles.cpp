/*
 * Lets the user turn the app lock on or off, change its PIN or password and pick the delay before
 * locking. The switch and the change row start coroutines that ask through dialogs and then write
 * to the PIN store and the settings, while the delay is written directly. The flows share one busy
 * flag, so only one runs at a time, and refresh() brings the controls in line with the stored
 * settings.
 */
#include "ui/settings/app_lock_tiles.h"

#include <QPointer>
#include <QVBoxLayout>

#include "app/app_state.h"
#include "core/lock/pin_lock.h"
#include "l10n/app_localizations.h"
#include "ui/kit/drop_down.h"
#include "ui/kit/switch.h"
#include "ui/lock/pin_dialogs.h"
#include "ui/settings/settings_choices.h"
#include "ui/settings/settings_icons.h"

namespace ostrel {

namespace {

Task<void> setLock(AppState* state, bool on) {
    std::function<void(SettingsValues&)> change = [on](SettingsValues& values) {
        values.appLock = on;
    };
    co_await state->settings().update(std::move(change));
}

// Clears the tiles' busy mark when the flow ends, however it ends.
struct BusyMark {
    QPointer<AppLockTiles> tiles;
    bool* busy;
    ~BusyMark() {
        // The flag is a member of the tiles, so it may be written only while they still exist.
        if (tiles) *busy = false;
    }
};

// Off → a new PIN or password, then on. On → the current one, then off and forgotten.
Task<void> flipLock(QPointer<AppLockTiles> tiles, AppState* state, bool* busy) {
    // Lives in the coroutine's frame, so the flag is released on a cancelled dialog and on an
    // exception too.
    const BusyMark mark{tiles, busy};
    PinLock& lock = state->pinLock();
    if (!state->settings().values().appLock) {
        const bool stored = co_await showSetPinDialog(tiles.data(), lock);
        // Turned on only after a PIN or password has been stored; otherwise the lock would be on
        // with nothing to open it.
        if (stored) co_await setLock(state, true);
    } else {
        const bool confirmed = co_await showVerifyPinDialog(tiles.data(), lock);
        if (confirmed) {
            // The stored secret goes first: if clear() throws, the next line is not reached and
            // the setting stays on.
            co_await lock.clear();
            co_await setLock(state, false);
        }
    }
}

Task<void> changeLock(QPointer<AppLockTiles> tiles, AppState* state, bool* busy) {
    const BusyMark mark{tiles, busy};
    PinLock& lock = state->pinLock();
    const bool confirmed = co_await showVerifyPinDialog(tiles.data(), lock);
    // The tiles may have gone during the first dialog, and the second one needs them as its
    // parent.
    if (confirmed && tiles) co_await showSetPinDialog(tiles.data(), lock);
}

// An empty icon place: the rows under the switch line up with it.
QWidget* iconRoom(QWidget* parent) {
    auto* room = new QWidget(parent);
    room->setFixedSize(24, 24);
    return room;
}

}  // namespace

AppLockTiles::AppLockTiles(AppState& state, QWidget* parent) : QWidget(parent), state_(state) {
    const AppLocalizations& l10n = texts();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    switch_ = new SwitchTile(l10n.appLockTitle(), l10n.appLockSubtitle(), this);
    switch_->setObjectName(QStringLiteral("appLockTile"));
    switch_->setLeading(new SettingsIconLabel(SettingsIcon::pin, switch_));
    // The switch shows the setting only; a click asks first.
    connect(switch_->control(), &QAbstractButton::clicked, this, [this] {
        // The click has already flipped the switch. refresh() puts it back to the stored value, so
        // a cancelled dialog leaves it showing the truth.
        refresh();
        toggle();
    });
    layout->addWidget(switch_);

    change_ = new ListTile(this);
    change_->setObjectName(QStringLiteral("changePinTile"));
    change_->setLeading(iconRoom(change_));
    change_->setTitle(l10n.appLockChange());
    change_->setClickable(true);
    connect(change_, &ListTile::clicked, this, [this] { changePin(); });
    layout->addWidget(change_);

    lockAfterTile_ = new ListTile(this);
    lockAfterTile_->setObjectName(QStringLiteral("lockAfterTile"));
    lockAfterTile_->setLeading(iconRoom(lockAfterTile_));
    lockAfterTile_->setTitle(l10n.lockAfterTitle());
    lockAfter_ = new DropDown(lockAfterTile_);
    lockAfter_->setObjectName(QStringLiteral("lockAfter"));
    for (int seconds : kLockAfterChoices) lockAfter_->addItem(lockAfterLabel(l10n, seconds), seconds);
    connect(lockAfter_, &QComboBox::activated, this, [this](int index) {
        // The seconds travel as the item's data, so the order of the choices can change without
        // touching this handler.
        const int seconds = lockAfter_->itemData(index).toInt();
        state_.settings().update([seconds](SettingsValues& values) { values.lockAfter = seconds; }).detach();
    });
    lockAfterTile_->setTrailing(lockAfter_);
    layout->addWidget(lockAfterTile_);
    refresh();
}

// The tiles do not listen for changes to the settings themselves, so this has to be called after
// one. The signal blockers keep the controls from reporting these updates as if the user had made
// them.
void AppLockTiles::refresh() {
    const SettingsValues& values = state_.settings().values();
    {
        const QSignalBlocker quiet(switch_->control());
        switch_->control()->setChecked(values.appLock);
    }
    change_->setVisible(values.appLock);
    lockAfterTile_->setVisible(values.appLock);
    const QSignalBlocker quiet(lockAfter_);
    lockAfter_->setCurrentIndex(lockAfterIndex(values.lockAfter));
}

void AppLockTiles::toggle() {
    if (busy_) return;
    // Set before the flow starts, because the flow clears it at its end and must not be overtaken
    // by this line.
    busy_ = true;
    flipLock(this, &state_, &busy_).detach();
}

void AppLockTiles::changePin() {
    if (busy_) return;
    busy_ = true;
    changeLock(this, &state_, &busy_).detach();
}

}  // namespace ostrel
