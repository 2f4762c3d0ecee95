#pragma once

// The values of the SFTP protocol that callers see: attributes, names, status codes, errors.

#include <QByteArray>
#include <QString>
#include <optional>

#include "core/errors/errors.h"

namespace ostrel {

// File attributes; a field is absent when the server did not send it.
struct SftpAttrs {
    std::optional<quint64> size{};
    std::optional<quint32> uid{}, gid{}, permissions{}, atime{}, mtime{};

    // From the file type bits of `permissions` (all false when it is absent).
    bool isDir() const;
    bool isLink() const;
    bool isRegular() const;
};

struct SftpName {
    QByteArray filename;
    SftpAttrs attrs;
};

// Status codes of SFTP version 3.
namespace sftpfx {
constexpr quint32 ok = 0, eof = 1, noSuchFile = 2, permissionDenied = 3, failure = 4,
                  badMessage = 5, noConnection = 6, connectionLost = 7, opUnsupported = 8;
}

// Open flags of SFTP version 3.
namespace sftpopen {
constexpr quint32 read = 0x01, write = 0x02, append = 0x04, creat = 0x08, trunc = 0x10, excl = 0x20;
}

// Something went wrong with the SFTP session itself: it closed, or the server broke the
// protocol. Pending and later requests fail with it.
class SftpError : public OstrelError {
public:
    using OstrelError::OstrelError;
};

// The server answered a request with a failure status. The message names the request and
// the path, e.g. "stat /srv/x: no such file (No such file)".
class SftpStatusError : public SftpError {
public:
    SftpStatusError(quint32 code, QString serverMessage, const QString& request, const QByteArray& path);
    quint32 code;
    QString serverMessage;
};

}  // namespace ostrel
