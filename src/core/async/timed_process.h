#pragma once

// Runs a helper program with a time limit, never blocking the UI thread.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

#include "core/async/clock.h"

namespace ostrel {

struct TimedProcess {
    QString program;
    QStringList arguments;
    Clock::Duration limit{};
    // Its standard output is always discarded; its standard error only unless kept here.
    bool keepStandardError = false;
};

struct ProcessEnd {
    enum class Way { exited, crashed, cannotStart, timedOut };
    Way way = Way::exited;
    int exitCode = 0;              // when exited
    QByteArray standardError;      // when exited and kept
    QString startError;            // when it cannot start
};

// Starts the process and calls `done` exactly once, from the event loop: when it ends, cannot
// start, or outlives its limit. A process past its limit is killed and reaped when it reports
// that it finished, after `done` has already been told.
void runTimedProcess(TimedProcess process, Clock& clock, std::function<void(ProcessEnd)> done);

}  // namespace ostrel
