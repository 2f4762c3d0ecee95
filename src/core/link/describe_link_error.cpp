/*
 * Turns an exception caught while linking devices into text for the user. The stored exception is
 * thrown again so that its type picks the handler, and anything but a DeviceLinkError goes on to
 * describeError.
 */
#include "core/link/describe_link_error.h"

#include "core/describe/describe_error.h"
#include "l10n/app_localizations.h"
#include "ostrel_core/link_crypto.h"

namespace ostrel {

QString describeLinkError(const AppLocalizations& l10n, const std::exception_ptr& error) {
    try {
        // `error` must hold an exception: rethrowing a null exception_ptr is undefined.
        std::rethrow_exception(error);
    } catch (const DeviceLinkError& e) {
        switch (e.problem()) {
            case DeviceLinkProblem::notDevice: return l10n.errPairingNotOstrel();
            case DeviceLinkProblem::unsupportedVersion: return l10n.errPairingUnsupportedVersion();
            case DeviceLinkProblem::expired: return l10n.linkErrExpired();
            case DeviceLinkProblem::gone: return l10n.linkErrGone();
            case DeviceLinkProblem::badPayload: return l10n.linkErrBadPayload();
            case DeviceLinkProblem::relay:
                return l10n.linkErrRelay(e.detail().empty() ? QStringLiteral("?")
                                                            : QString::fromStdString(e.detail()));
            case DeviceLinkProblem::badCode:
            case DeviceLinkProblem::corrupted: return l10n.errPairingDamaged();
        }
        // Reached only when the problem matches no case above, so that a text is still returned.
        return l10n.errPairingDamaged();
    } catch (...) {
        return describeError(l10n, error);
    }
}

}  // namespace ostrel
