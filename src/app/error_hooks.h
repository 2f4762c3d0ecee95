#pragma once

// Errors nobody caught are logged and the app keeps running.

#include <QString>
#include <exception>

#include "core/errors/stack_trace.h"

namespace ostrel {

// Logs Qt's critical and fatal messages ("flutter error: …", the prefix our log readers
// know) before Qt prints them as usual, and hands unobserved task errors to logUncaught.
void installErrorHooks();

// "uncaught: " + the error + " " + the first 4 lines of where it came from, joined by " | ".
void logUncaught(const std::exception_ptr& error, const StackTrace& fallbackStack = {});

// The message line of a Qt message (without the time stamp Diag adds).
QString toolkitErrorLine(const QString& message, const StackTrace& stack);

}  // namespace ostrel
