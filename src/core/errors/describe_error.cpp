#include "core/errors/describe_error.h"

#include "core/errors/errors.h"
#include "core/ssh/ssh_errors.h"
#include "l10n/app_localizations.h"

namespace ostrel {

QString describeError(const AppLocalizations& l10n, const std::exception_ptr& error) {
    // The order of these checks matters: more specific errors come first. The SSH and
    // pairing errors join here, in the order of the table they come from, when they exist.
    try {
        std::rethrow_exception(error);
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
        return QString::fromUtf8(e.what());
    } catch (...) {
        return l10n.unknownError();
    }
}

}  // namespace ostrel
