#pragma once

// One session as the agent lists it, read from one object of a `sessions` frame. Every text
// in it comes from the server: control and direction-changing characters are removed, so it
// shows as the plain text it claims to be.

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "core/util/json.h"

namespace ostrel {

struct AgentSessionInfo {
    QString id;  // another user's session has an id with "/"
    QString name;
    QString fg;  // the program in the foreground
    QDateTime lastActive;  // local time, whole seconds; the epoch when unknown
    bool alive = false;
    bool interrupted = false;  // will resume (the server restarted, say)
    std::optional<QString> owner;  // absent: the user's own session
    bool view = false;             // this user may only watch
    bool handover = false;         // the owner offers it to this user
    QStringList shares;            // "user", or "user (👁)" for a view-only share
    QStringList devices;           // labels of the devices that have it open

    bool isOwn() const { return !owner.has_value(); }

    // Throws JsonFormatError when "id" is not text or a member has the wrong type.
    static AgentSessionInfo fromJson(const ParsedJson& object);
};

// The sessions worth showing from a `sessions` array (alive, interrupted or offered), never
// `skip`, newest first. Throws JsonFormatError for an entry of the wrong shape.
std::vector<AgentSessionInfo> sessionsFromJson(const ParsedJson& array,
                                               const std::optional<QString>& skip = std::nullopt);

// Whether `list` still holds `id` alive: a hand-over offer ends when the session goes.
bool handoverPending(const std::vector<AgentSessionInfo>& list, const QString& id);

// Server text made safe to show: C0/C1 controls and bidi formatting characters removed.
QString plainServerText(const QString& text);

}  // namespace ostrel
