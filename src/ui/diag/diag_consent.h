#pragma once

// The one-time question whether the diagnostic log may be sent to the user's own server.

class QWidget;

namespace ostrel {

class AppState;

// Asks, after the current frame is drawn, unless the question is open already, was answered
// before ("diagAsked"), or no saved host uses the agent. The answer (no answer counts as
// no) goes to "diagShipping", and "diagAsked" is set.
void maybeAskDiagConsent(QWidget* context, AppState& state);

}  // namespace ostrel
