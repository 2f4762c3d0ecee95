#pragma once

// The "Server info" dialog: a spinner while the server's health is fetched over a
// connection of its own, then the values, or the error's text.

#include <QPointer>
#include <QString>

#include "core/async/task.h"
#include "core/model/host.h"
#include "core/serverinfo/server_info.h"

class QWidget;

namespace ostrel {

class AppLocalizations;
class AppState;

// The lines and bar values the dialog shows for `info`.
struct ServerInfoLines {
    QString hostname;
    QString os;
    QString uptime;
    QString load;
    QString memory;
    QString disk;
    double loadValue = 0;  // each 0…1
    double memoryValue = 0;
    double diskValue = 0;
};
ServerInfoLines serverInfoLines(const ServerInfo& info, const AppLocalizations& l10n);

// Opens the dialog at once; the fetch runs on and closes its connection even when the
// dialog is closed first.
void showServerInfo(QPointer<QWidget> context, AppState* state, HostPtr host);

}  // namespace ostrel
