#pragma once

// The imported keys: one row each with its type and fingerprint, the public key to copy, and
// deleting a key (servers that used it go back to asking for a password).

#include "ui/kit/navigator.h"

class QVBoxLayout;

namespace ostrel {

class AppState;
struct ImportedKey;

class KeysScreen : public Page {
    Q_OBJECT

public:
    explicit KeysScreen(AppState& state, QWidget* parent = nullptr);

private:
    void rebuild();
    QWidget* keyRow(const ImportedKey& key, QWidget* parent);
    void showKeyMenu(const ImportedKey& key, QWidget* anchor);
    Task<void> confirmDelete(ImportedKey key);

    AppState& state_;
    QVBoxLayout* rows_;
};

}  // namespace ostrel
