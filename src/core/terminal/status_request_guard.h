#pragma once

// libvterm (0.1.4, as Debian 12 ships it) answers a status request (DECRQSS, `ESC P $ q … ST`)
// it does not know by formatting arguments it never passed: any server could crash the
// client with one. Such requests get a parameter on the way in, which turns them into a
// string libvterm ignores; the ones it answers pass unchanged.

#include <QByteArray>
#include <optional>

namespace ostrel {

// `data` with every unknown status request defused; nothing when there was none to defuse.
// Strings are expected whole (StringHoldback sees to that); one that does not end inside
// `data` counts as unknown.
std::optional<QByteArray> defuseStatusRequests(const char* data, qsizetype size);

}  // namespace ostrel
