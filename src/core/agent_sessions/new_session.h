#pragma once

// A request to create an agent session, as it travels from the sessions sheet or the
// "New session" dialog into the agent's hello.

#include <QString>
#include <QStringList>
#include <optional>

#include "core/model/host.h"

namespace ostrel {

struct NewSession {
    std::optional<QString> name;  // absent: the agent chooses
    std::optional<QString> dir;   // "~/" + folder name
    bool mkdir = false;           // create dir when missing
    QString cmd;                  // command at start; empty for none
    std::optional<QString> shareWith;
    bool shareViewOnly = false;

    // The request a saved template makes, named so that it differs from `names` (the
    // sessions listed): the template's name, else its name with "-2", "-3", … appended.
    static NewSession fromTemplate(const SessionTemplate& sessionTemplate, const QStringList& names);

    // What the sheet's "New session" row answers: ask the user for the details.
    static NewSession askMarker() { return {}; }
    bool isAskMarker() const { return !name && !mkdir && !shareViewOnly; }

    bool operator==(const NewSession&) const = default;
};

}  // namespace ostrel
