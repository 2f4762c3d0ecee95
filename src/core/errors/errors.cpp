/*
 * Captures the stack when one of the app's errors is constructed, and reads message and stack back
 * out of an exception_ptr by rethrowing it.
 */
#include "core/errors/errors.h"

namespace ostrel {

OstrelError::OstrelError(const QString& message)
    : std::runtime_error(message.toStdString()), stack_(StackTrace::capture(2)) {}

QString OstrelError::text(const AppLocalizations&) const {
    return message();
}

QString errorMessage(const std::exception_ptr& error) {
    // Rethrowing a null exception_ptr is undefined, so it is answered first, with an empty text.
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

StackTrace errorStack(const std::exception_ptr& error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const OstrelError& e) {
        return e.stack();
    } catch (...) {
        return {};
    }
}

}  // namespace ostrel
