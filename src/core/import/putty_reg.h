#pragma once

// PuTTY's saved sessions from a registry export (.reg, as regedit writes it): each SSH
// session becomes an ImportedServer with its jump host (PuTTY's SSH proxy) and forwards.

#include <QByteArray>
#include <QString>
#include <vector>

#include "core/errors/errors.h"
#include "core/import/ssh_config.h"
#include "core/model/host.h"

namespace ostrel {

// A session value of the wrong kind (a port stored as text, say) or out of range.
class PuttyValueError : public OstrelError {
public:
    PuttyValueError(QString session, QString value);
    const QString& session() const { return session_; }
    const QString& value() const { return value_; }
    QString text(const AppLocalizations& l10n) const override;

private:
    QString session_;
    QString value_;
};

// The text of a .reg file: UTF-16LE after its byte order mark (as regedit writes), else
// UTF-8 with or without its mark, malformed sequences replaced.
QString decodeRegFile(const QByteArray& bytes);

// The SSH sessions, in the order they first appear. "Default Settings", sessions of other
// protocols and sessions without a host are left out. Throws PuttyValueError. Progress
// counts the sessions read.
std::vector<ImportedServer> parsePuttyReg(const QString& text, const ImportProgress& progress = {});

// PuTTY's forward list ("L8080=localhost:80,D1080,4R2222=localhost:22"). With `acceptAll`
// (PuTTY's "local ports accept connections from other hosts"), local and dynamic forwards
// without a bind address listen on every interface.
std::vector<PortForward> parsePuttyForwards(const QString& text, bool acceptAll);

}  // namespace ostrel
