/*
 * Supplies error texts and sorts errors by type: a refused login passes both tests, a timed-out
 * one passes only isAuthError.
 */
#include "core/ssh/ssh_errors.h"

#include "l10n/app_localizations.h"

namespace ostrel {

QString SshAuthAborted::text(const AppLocalizations& l10n) const { return l10n.errAuthTimedOut(); }

// The base class is initialised first, so the message is built from both strings before they are
// moved into the members.
HostKeyMismatch::HostKeyMismatch(QString expected, QString presented)
    : SshError(QStringLiteral("Host key changed: expected ") + expected + QStringLiteral(", got ") +
               presented),
      expected_(std::move(expected)),
      presented_(std::move(presented)) {}

bool endsConnectAttempt(const std::exception_ptr& error) {
    return errorIs<HostKeyMismatch>(error) || errorIs<TrustDeclined>(error) ||
           errorIs<SshAuthRefused>(error);
}

bool isAuthError(const std::exception_ptr& error) {
    return errorIs<SshAuthRefused>(error) || errorIs<SshAuthAborted>(error);
}

}  // namespace ostrel
