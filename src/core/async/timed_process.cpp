/*
 * Starts a helper process that has no parent and deletes itself once its end is known. Callbacks
 * for a finished process, a failed start and a passed limit each build a ProcessEnd and hand it to
 * one shared `finish`, which lets only the first through. After a timeout the object lives on
 * until the kill brings the finished signal.
 */
#include "core/async/timed_process.h"

#include <QProcess>
#include <memory>

namespace ostrel {

void runTimedProcess(TimedProcess job, Clock& clock, std::function<void(ProcessEnd)> done) {
    auto* process = new QProcess;
    process->setStandardOutputFile(QProcess::nullDevice());
    if (!job.keepStandardError) process->setStandardErrorFile(QProcess::nullDevice());
    // Still empty here: the handlers below need something to cancel before startTimer has returned
    // its handle.
    auto timer = std::make_shared<TimerHandle>();
    // Shared by the three ways it can end; whichever comes first takes it.
    auto tell = std::make_shared<std::function<void(ProcessEnd)>>(std::move(done));
    auto finish = [tell](ProcessEnd end) {
        if (!*tell) return;
        // Emptied before the call, so a second end arriving while `fn` runs finds nothing to tell.
        auto fn = std::move(*tell);
        *tell = nullptr;
        fn(std::move(end));
    };

    QObject::connect(process, &QProcess::finished, process,
                     [process, timer, finish, keep = job.keepStandardError](
                         int code, QProcess::ExitStatus status) {
                         // A process killed after its limit also arrives here; `finish` then drops
                         // the result and only the deletion matters.
                         timer->cancel();
                         ProcessEnd end;
                         if (status != QProcess::NormalExit) {
                             end.way = ProcessEnd::Way::crashed;
                         } else {
                             end.way = ProcessEnd::Way::exited;
                             end.exitCode = code;
                             if (keep) end.standardError = process->readAllStandardError();
                         }
                         finish(std::move(end));
                         process->deleteLater();
                     });
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [process, timer, finish](QProcess::ProcessError error) {
                         if (error != QProcess::FailedToStart) return;  // finished follows
                         timer->cancel();
                         ProcessEnd end;
                         end.way = ProcessEnd::Way::cannotStart;
                         end.startError = process->errorString();
                         finish(std::move(end));
                         process->deleteLater();
                     });
    *timer = clock.startTimer(job.limit, [process, finish] {
        ProcessEnd end;
        end.way = ProcessEnd::Way::timedOut;
        finish(std::move(end));
        process->kill();  // reaped when it reports finished
    });
    // Started last, so that the handlers and the timer are in place before a signal can come.
    process->start(job.program, job.arguments);
}

}  // namespace ostrel
