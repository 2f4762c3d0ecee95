/*
 * Sends the installed hooks one critical Qt message, one warning and one exception that escapes a
 * detached task, then reads the process-wide Diag log. Just the critical message and the exception
 * become lines, in that order.
 */
#include <gtest/gtest.h>

#include "app/error_hooks.h"
#include "core/diag/diag.h"
#include "core/errors/errors.h"
#include "support/test_support.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {
Task<void> failing(Promise<void> gate) {
    // Holds the throw back until the test resolves the gate, after detach(), when no caller is
    // left to catch it.
    co_await gate.task();
    throw OstrelError(QStringLiteral("disk on fire"));
}
}  // namespace

TEST(ErrorHooks, ToolkitErrorsAndUncaughtTaskErrorsAreLogged) {
    installErrorHooks();
    Diag::instance().resetForTesting();

    qCritical("palette went missing");
    qWarning("just a warning");
    Promise<void> gate;
    failing(gate).detach();
    gate.resolve();
    settle();

    const QStringList lines = Diag::instance().lines();
    ASSERT_EQ(lines.size(), 2) << logText().toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral(" flutter error: palette went missing")));
    EXPECT_TRUE(lines[1].contains(QStringLiteral(" uncaught: disk on fire")));
    // The place the error came from follows, at most four frames joined by " | ".
    const QString uncaught = lines[1].section(QStringLiteral("uncaught: disk on fire"), 1);
    EXPECT_LE(uncaught.count(QStringLiteral(" | ")), 3);
    EXPECT_TRUE(uncaught.isEmpty() || uncaught.startsWith(u' '));
    // Puts an empty hook back so that later tests in this process do not inherit this one.
    setUnhandledErrorHook({});
}
