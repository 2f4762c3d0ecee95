#pragma once

// Which saved server a tapped notification names: its host key fingerprint, compared in one
// Base64 alphabet, prefers an agent host; the tapped session becomes that host's next one.

#include <QMap>
#include <QString>

#include "core/model/host.h"

namespace ostrel {

class AppState;

// The fingerprint as unpadded URL-safe Base64 without the "SHA256:" prefix, so that the
// standard and the URL-safe forms of one key compare equal.
QString normalFingerprint(QString fingerprint);

// The first agent host whose pinned fingerprint matches data["fp"], else the first matching
// host, else none. A "session" in `data` becomes an agent host's last session id (saved).
HostPtr hostForPushTap(AppState& state, const QMap<QString, QString>& data);

}  // namespace ostrel
