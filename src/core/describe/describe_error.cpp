/*
 * Rethrows the stored exception so that the catch clauses can sort it by type, and returns the
 * localized sentence of the first clause that fits. Pairing and connection errors get sentences
 * chosen here, while the later clauses let an error supply its own text. A new error type that
 * needs its own sentence must be caught above any clause for its base class.
 */
#include "core/describe/describe_error.h"

#include "core/errors/errors.h"
#include "core/ssh/ssh_errors.h"
#include "l10n/app_localizations.h"
#include "ostrel_core/pairing_url.h"

namespace ostrel {

QString describeError(const AppLocalizations& l10n, const std::exception_ptr& error) {
    // The order of these checks matters: pairing errors, then connection errors, then the
    // time-out, then everything else with its own text.
    try {
        // `error` must hold an exception, since rethrowing a null pointer is undefined behaviour.
        std::rethrow_exception(error);
    } catch (const PairingCodeError& e) {
        switch (e.problem()) {
            case PairingCodeProblem::notOstrel: return l10n.errPairingNotOstrel();
            case PairingCodeProblem::unsupportedVersion: return l10n.errPairingUnsupportedVersion();
            default: return l10n.errPairingDamaged();
        }
    } catch (const PairingFailed& e) {
        if (e.problem() != PairingProblem::rejected) return l10n.errPairingUnexpected();
        // A rejection without a message becomes an empty string, which matches no known text and
        // is shown as "?".
        const std::string message = e.error().value_or(std::string());
        // Compared word for word: a rejection worded differently falls through to
        // errPairingRejected, which shows it as received.
        if (message == "pairing expired" || message == "unknown or finished pairing")
            return l10n.errPairingExpired();
        if (message == "pairing already used") return l10n.errPairingAlreadyUsed();
        if (message == "could not install key") return l10n.errPairingKeyNotStored();
        return l10n.errPairingRejected(message.empty() ? QStringLiteral("?")
                                                       : QString::fromStdString(message));
    } catch (const TrustDeclined&) {
        return l10n.errTrustDeclined();
    } catch (const HostKeyMismatch& e) {
        return l10n.errHostKeyMismatch(e.expected(), e.presented());
    } catch (const SshAuthRefused&) {
        return l10n.errAuthRefused();
    } catch (const SshHandshakeError&) {
        return l10n.errHandshake();
    } catch (const SshSocketError&) {
        return l10n.errUnreachable();
    } catch (const TimeoutError&) {
        return l10n.errTimeout();
    } catch (const SshStateError& e) {
        if (e.message() == QStringLiteral("No server addresses")) return l10n.errNoAddress();
        return e.text(l10n);
    } catch (const OstrelError& e) {
        return e.text(l10n);
    } catch (const std::exception& e) {
        // what() is read as UTF-8; bytes that are not valid become replacement characters.
        return QString::fromUtf8(e.what());
    } catch (...) {
        return l10n.unknownError();
    }
}

}  // namespace ostrel
