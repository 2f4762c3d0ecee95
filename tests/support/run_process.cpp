/*
 * Runs a program with QProcess, feeds it the input and collects its exit code and output. A failed
 * start, a timeout or a crash gives exitCode -1; the first two also leave the output empty.
 */
#include "run_process.h"

#include <QProcess>

namespace ostrel::test {

ProcessResult runProcess(const QString& program, const QStringList& arguments,
                         const QByteArray& input, int timeoutMs) {
    QProcess process;
    process.start(program, arguments);
    ProcessResult result;
    if (!process.waitForStarted(timeoutMs)) return result;
    if (!input.isEmpty()) process.write(input);
    // Programs that read standard input to its end would otherwise wait forever.
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

}  // namespace ostrel::test
