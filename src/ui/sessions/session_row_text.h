#pragma once

// The words of one row of the sessions sheet: its title and the subtitle parts joined by
// " · ", and the subtitle of a template row.

#include <QString>

#include "core/agent_sessions/agent_session_info.h"
#include "core/model/host.h"

namespace ostrel {

class AppLocalizations;

QString sessionTitle(const AgentSessionInfo& info, const AppLocalizations& l10n);
QString sessionSubtitle(const AgentSessionInfo& info, const AppLocalizations& l10n);
QString templateSubtitle(const SessionTemplate& sessionTemplate);

}  // namespace ostrel
