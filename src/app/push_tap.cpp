/*
 * Finds the saved host whose pinned fingerprint equals the one in a notification, and notes the
 * tapped session on it if it is an agent host.
 */
#include "app/push_tap.h"

#include "app/app_state.h"

namespace ostrel {

// For example, "SHA256:ab+/c=" becomes "ab-_c".
QString normalFingerprint(QString fingerprint) {
    if (fingerprint.startsWith(QStringLiteral("SHA256:"))) fingerprint.remove(0, 7);
    fingerprint.remove(u'=');
    fingerprint.replace(u'+', u'-');
    fingerprint.replace(u'/', u'_');
    return fingerprint;
}

HostPtr hostForPushTap(AppState& state, const QMap<QString, QString>& data) {
    const QString wanted = normalFingerprint(data.value(QStringLiteral("fp")));
    // Without a fingerprint in the data no host may match.
    if (wanted.isEmpty()) return nullptr;
    HostPtr chosen;
    for (const HostPtr& host : state.hosts()) {
        if (!host->fingerprint || normalFingerprint(*host->fingerprint) != wanted) continue;
        if (host->mode == SessionMode::agent) {
            chosen = host;
            break;
        }
        // Kept as the fallback while the search for an agent host goes on.
        if (!chosen) chosen = host;
    }
    if (!chosen) return nullptr;
    const auto session = data.constFind(QStringLiteral("session"));
    if (session != data.constEnd() && !session->isEmpty() && chosen->mode == SessionMode::agent) {
        chosen->lastSessionId = *session;
        // Detached: the host is returned before the write has finished.
        state.persist().detach();
    }
    return chosen;
}

}  // namespace ostrel
