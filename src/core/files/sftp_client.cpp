#include "core/files/sftp_client.h"

#include <sys/stat.h>

namespace ostrel {

bool SftpAttrs::isDir() const { return permissions && S_ISDIR(*permissions); }
bool SftpAttrs::isLink() const { return permissions && S_ISLNK(*permissions); }
bool SftpAttrs::isRegular() const { return permissions && S_ISREG(*permissions); }

SftpStatusError::SftpStatusError(quint32 code_, QString serverMessage_, const QString& request,
                                 const QByteArray& path)
    : SftpError(QStringLiteral("%1 %2: %3").arg(request, QString::fromUtf8(path), serverMessage_)),
      code(code_), serverMessage(std::move(serverMessage_)) {}

}  // namespace ostrel
