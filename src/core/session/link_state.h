#pragma once

#include <QString>

#include "core/util/enum_names.h"

namespace ostrel {

// Where a terminal session's link stands.
enum class LinkState { connecting, connected, reconnecting, ended };

template <>
struct EnumNames<LinkState> {
    static constexpr std::array<std::string_view, 4> names{"connecting", "connected",
                                                           "reconnecting", "ended"};
};

// The texts a session writes into its own output, in the interface language (made by the
// terminal screen).
struct SessionNotices {
    QString sessionGone;
    QString reconnected;
    QString newShell;
    QString unshared;
    QString historyOff;
    QString notInstalled;

    // The session the app wanted is gone; `reason` "history_off" says the server keeps none.
    QString gone(const QString& reason) const {
        return reason == QStringLiteral("history_off") ? historyOff : sessionGone;
    }
};

}  // namespace ostrel
