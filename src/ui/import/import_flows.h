#pragma once

// The imports a user starts: servers from ~/.ssh/config or a PuTTY export (with the key
// files they use), and one private key file. Reading and parsing are the import engine's;
// these flows ask, show and hand the results to the state.

#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

#include "core/async/task.h"
#include "core/keys/key_store.h"

namespace ostrel {

class AppState;

enum class ImportSource { sshConfig, putty };

// Source files larger than this are refused before they are read.
inline constexpr qint64 kMaxImportSourceSize = 64 * 1024 * 1024;

// The whole server import: the source read, the preview, the key files of the chosen
// servers (asking for passphrases), the new hosts added in one step, the count shown.
// Errors while reading the source reach the caller.
Task<void> importServers(QPointer<QWidget> context, AppState& state, ImportSource source);

// importServers from a screen: an error while reading the source is shown as a message.
void startServerImport(QWidget* context, AppState& state, ImportSource source);

// The key file read (asking for its passphrase) and added to the key store; nothing when
// cancelled, when it failed (a message says why) or when the screen went away.
Task<std::optional<ImportedKey>> importKeyFromPath(QPointer<QWidget> context, AppState& state,
                                                   QString path);

// "Import key file": what kinds of key are read, then the file chooser and the import.
// The imported key (or the one already stored with the same fingerprint), or nothing.
Task<std::optional<ImportedKey>> pickAndImportKey(QPointer<QWidget> context, AppState& state);

}  // namespace ostrel
