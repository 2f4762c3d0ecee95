#pragma once

// The diagnostic log: the switch that lets it be sent to the user's own server, the lines
// as they were when the page opened (newest first), and a button that copies it all.

#include "ui/kit/navigator.h"

class QPlainTextEdit;

namespace ostrel {

class AppState;
class Diag;
class SwitchTile;

class DiagScreen : public Page {
    Q_OBJECT

public:
    // `log` defaults to the process-wide one.
    explicit DiagScreen(AppState& state, QWidget* parent = nullptr, Diag* log = nullptr);

    QPlainTextEdit* lines() const { return lines_; }

private:
    void refresh();

    AppState& state_;
    Diag& log_;
    SwitchTile* shipping_;
    QPlainTextEdit* lines_;
};

}  // namespace ostrel
