#pragma once

// The form that creates a server or edits one: every field a user sets, checked from the
// first failed save on, with a question before unsaved edits are lost.

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "core/model/host.h"
#include "ui/kit/navigator.h"

class QComboBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace ostrel {

class AppState;
class ExpansionTile;
class ListTile;
class SegmentedButton;
class SwitchTile;
class TextField;
class TitleBar;

// The address text split at commas, each part trimmed, empty parts dropped.
QStringList splitAddresses(const QString& text);

// The hosts `edited` may be reached through: every other host whose jump chain does not
// lead back to `edited` (all hosts for a new one, `edited` null).
std::vector<HostPtr> jumpHostCandidates(const AppState& state, const HostPtr& edited);

class HostFormScreen : public Page {
    Q_OBJECT

public:
    // A new server without `host`; otherwise edits that record.
    HostFormScreen(AppState& state, HostPtr host = nullptr, QWidget* parent = nullptr);

    // Leaves without a question when saved or unchanged; otherwise asks to discard.
    Task<bool> mayLeave() override;
    // Checks, writes the record and the password, and closes the form.
    Task<void> save();
    // The form differs from what it showed when it opened.
    bool isChanged() const;

private:
    QString snapshot() const;
    void refresh();
    bool runChecks();
    void fillForwards();
    Task<void> editForward(std::optional<int> index);
    void openAgentHelp();
    // "Import key file": the key import, then the new key chosen.
    Task<void> importKeyFile();

    AppState& state_;
    HostPtr host_;   // the edited record; null for a new server
    HostPtr draft_;  // the new record, once a save got past the checks
    AuthMethod method_;
    SessionMode mode_;
    std::optional<QString> keyId_;
    std::optional<QString> jumpId_;
    std::optional<QString> theme_;
    std::vector<PortForward> forwards_;
    QString openedAs_;
    bool checking_ = false;
    bool saving_ = false;
    bool saved_ = false;
    bool asking_ = false;

    TitleBar* titleBar_;
    TextField* name_;
    TextField* addresses_;
    TextField* port_;
    TextField* user_;
    SegmentedButton* methodChoice_;
    TextField* password_;
    QWidget* keyRow_;
    QComboBox* key_;
    QLabel* keyError_;
    QLabel* deviceKeyText_;
    QComboBox* jump_;
    SwitchTile* agent_;
    SwitchTile* tmux_;
    QComboBox* themeChoice_;
    ExpansionTile* tunnels_;
    QVBoxLayout* forwardRows_;
    ListTile* trusted_;
};

}  // namespace ostrel
