#pragma once

// The dialog that adds or edits one port forward, used by the host form and the tunnels
// sheet.

#include <QPointer>
#include <QString>
#include <optional>

#include "core/async/task.h"
#include "core/model/host.h"

class QWidget;

namespace ostrel {

class AppLocalizations;

// A port typed by the user: the trimmed text as a decimal number, nothing when it is not
// one.
std::optional<int> parsePortText(const QString& text);

// The errors of the tunnel dialog's fields; empty texts where a field is right.
struct TunnelFieldErrors {
    QString listenPort;
    QString targetHost;
    QString targetPort;
    bool any() const {
        return !listenPort.isEmpty() || !targetHost.isEmpty() || !targetPort.isEmpty();
    }
};

// Checks the fields together, as Save does. The target is not checked for SOCKS.
TunnelFieldErrors checkTunnelFields(const AppLocalizations& l10n, ForwardKind kind,
                                    const QString& listenPort, const QString& targetHost,
                                    const QString& targetPort);

// Asks for a forward: a new one (no `forward`) or a changed copy of `forward`. Nothing
// when cancelled; the caller puts the result in place of the old record.
Task<std::optional<PortForward>> editTunnel(QPointer<QWidget> context,
                                            std::optional<PortForward> forward);

}  // namespace ostrel
