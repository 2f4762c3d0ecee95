/*
 * Routes two kinds of trouble into the diagnostic log, each as one line with a short stack: Qt's
 * critical and fatal messages, and task errors that nobody handled. Qt's messages of every type
 * still go on to the handler that was there before.
 */
#include "app/error_hooks.h"

#include <QtGlobal>

#include "core/async/task.h"
#include "core/diag/diag.h"
#include "core/errors/errors.h"

namespace ostrel {

namespace {

constexpr int kStackLines = 4;

// Set by installErrorHooks, which must run only once: a second call would store messageHandler
// here, and it would then call itself without end.
QtMessageHandler previousHandler = nullptr;

QString withStack(const QString& head, const StackTrace& stack) {
    const QStringList lines = stack.lines(kStackLines);
    return lines.isEmpty() ? head : head + u' ' + lines.join(QStringLiteral(" | "));
}

void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtCriticalMsg || type == QtFatalMsg)
        Diag::write(toolkitErrorLine(message, StackTrace::capture(1)));
    if (previousHandler) previousHandler(type, context, message);
}

}  // namespace

QString toolkitErrorLine(const QString& message, const StackTrace& stack) {
    return withStack(QStringLiteral("flutter error: ") + message, stack);
}

void logUncaught(const std::exception_ptr& error, const StackTrace& fallbackStack) {
    // The error's own stack wins; the fallback serves only when it carries none.
    StackTrace stack = errorStack(error);
    if (stack.isEmpty()) stack = fallbackStack;
    Diag::write(withStack(QStringLiteral("uncaught: ") + errorMessage(error), stack));
}

void installErrorHooks() {
    previousHandler = qInstallMessageHandler(messageHandler);
    setUnhandledErrorHook([](std::exception_ptr error) { logUncaught(error); });
}

}  // namespace ostrel
