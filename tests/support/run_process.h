#pragma once

#include <QString>
#include <QStringList>

namespace ostrel::test {

struct ProcessResult {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs a program to its end (blocking; for test set-up with real tools).
ProcessResult runProcess(const QString& program, const QStringList& arguments,
                         const QByteArray& input = {}, int timeoutMs = 60000);

}  // namespace ostrel::test
