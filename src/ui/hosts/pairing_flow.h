#pragma once

// Adding a server from its pairing code, as the server list does it: a pasted code, or an
// ostrel:// link handed over from outside (which is confirmed first), paired under a
// progress dialog that cannot be dismissed, then saved and announced.

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "core/async/task.h"

namespace ostrel {

class AppState;
class BottomSheet;
class ListTile;

// Where texts that begin "ostrel://device" go: the device-link flow takes them over once it
// exists. Until a handler is set they are only logged (without their content) and nothing
// is shown or changed.
using DeviceLinkHandler =
    std::function<void(QPointer<QWidget> context, QString text, bool confirm)>;
void setDeviceLinkHandler(DeviceLinkHandler handler);

// Pairs with the server of a pairing code. `confirm`: the code came from outside the app,
// and the user is asked before anything is contacted.
Task<void> pairFromText(QPointer<QWidget> context, AppState& state, QString text,
                        bool confirm = false);

// The dialog for a pasted code: a text field filled with `initial` (the clipboard). Gives the
// text when the user goes on, nothing when they cancel.
Task<std::optional<QString>> askPairingCode(QPointer<QWidget> context, QString initial);

// The add sheet's "Paste pairing code" entry, with its trailing help button, which closes
// the sheet with "help".
ListTile* addPasteEntry(BottomSheet& sheet);

// The entry's action: reads the clipboard, asks with the dialog, then pairs.
Task<void> pastePairingCode(QPointer<QWidget> context, AppState& state);

}  // namespace ostrel
