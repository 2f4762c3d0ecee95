#pragma once

// How to install the server agent, start it for pairing, what to do when pairing fails, and
// its everyday commands. Every shell command sits in a box with a copy button.

#include <QString>

#include "ui/kit/navigator.h"

namespace ostrel {

// The HTTPS base address of the agent's download server (scheme and host, no trailing
// slash), fixed when the app is built.
QString agentDownloadBase();

// What the copy button of a command box copies: the command up to the first three spaces
// followed by "#", so a trailing comment is left out.
QString commandToCopy(const QString& command);

class AgentHelpScreen : public Page {
    Q_OBJECT

public:
    explicit AgentHelpScreen(QWidget* parent = nullptr);
};

}  // namespace ostrel
