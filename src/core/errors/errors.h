#pragma once

// The app's own error types. Each carries an English message (for the log) and gives the
// user a text in the language in effect; where it was raised is kept for the log.

#include <QString>
#include <exception>
#include <stdexcept>

#include "core/errors/stack_trace.h"

namespace ostrel {

class AppLocalizations;

class OstrelError : public std::runtime_error {
public:
    explicit OstrelError(const QString& message);

    QString message() const { return QString::fromUtf8(what()); }
    // The text for the user; by default the message itself.
    virtual QString text(const AppLocalizations& l10n) const;
    const StackTrace& stack() const { return stack_; }

private:
    StackTrace stack_;
};

// An operation did not finish within its time limit.
class TimeoutError : public OstrelError {
public:
    explicit TimeoutError(const QString& operation)
        : OstrelError(operation + QStringLiteral(" timed out")) {}
};

// A file could not be read or written; the message names the file and the system's reason.
class FileError : public OstrelError {
public:
    using OstrelError::OstrelError;
};

// A JSON document does not have the shape its reader needs.
class JsonFormatError : public OstrelError {
public:
    using OstrelError::OstrelError;
};

// Whether `error` holds an exception of type T (or derived from it).
template <class T>
bool errorIs(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const T&) {
        return true;
    } catch (...) {
        return false;
    }
}

// The English text of any error, for log lines.
QString errorMessage(const std::exception_ptr& error);
// The stack of the place where an error of ours was raised; empty for other errors.
StackTrace errorStack(const std::exception_ptr& error);

}  // namespace ostrel
