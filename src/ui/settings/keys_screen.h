#pragma once

// The imported keys: one row each with its type and fingerprint, the public key to copy, and
// deleting a key (servers that used it go back to asking for a password).

#include "ui/kit/navigator.h"

class QPushButton;
class QVBoxLayout;

namespace ostrel {

class AppState;
struct ImportedKey;

class KeysScreen : public Page {
    Q_OBJECT

public:
    explicit KeysScreen(AppState& state, QWidget* parent = nullptr);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    void placeImportButton();
    QWidget* keyRow(const ImportedKey& key, QWidget* parent);
    void showKeyMenu(const ImportedKey& key, QWidget* anchor);
    Task<void> confirmDelete(ImportedKey key);

    AppState& state_;
    QVBoxLayout* rows_;
    QPushButton* importButton_ = nullptr;
};

}  // namespace ostrel
