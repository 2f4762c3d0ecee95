#include "core/ssh/ssh_errors.h"

#include "l10n/app_localizations.h"

namespace ostrel {

QString SshAuthAborted::text(const AppLocalizations& l10n) const { return l10n.errAuthTimedOut(); }

HostKeyMismatch::HostKeyMismatch(QString expected, QString presented)
    : SshError(QStringLiteral("Host key changed: expected ") + expected + QStringLiteral(", got ") +
               presented),
      expected_(std::move(expected)),
      presented_(std::move(presented)) {}

namespace {
template <class T>
bool isOneOf(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const T&) {
        return true;
    } catch (...) {
        return false;
    }
}
}  // namespace

bool endsConnectAttempt(const std::exception_ptr& error) {
    return isOneOf<HostKeyMismatch>(error) || isOneOf<TrustDeclined>(error) ||
           isOneOf<SshAuthRefused>(error);
}

bool isAuthError(const std::exception_ptr& error) {
    return isOneOf<SshAuthRefused>(error) || isOneOf<SshAuthAborted>(error);
}

}  // namespace ostrel
