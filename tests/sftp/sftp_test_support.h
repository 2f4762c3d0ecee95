/*
 * Connects a test to a local sshd, opens an SFTP client over that connection and supplies helpers
 * for expected failures, repeatable bytes and local files. A test passes a running server to the
 * fixture's open call and then waits on the tasks the client gives. The SSH client stays in the
 * fixture, where the test can reach it after that call.
 */
#pragma once

#include <QCryptographicHash>
#include <QFile>

#include "../ssh/ssh_test_support.h"
#include "core/files/sftp_client.h"

namespace ostrel::test {

// Drops the result so that tasks of different types fit one Task<void>; an exception still comes
// through the co_await.
template <class T>
Task<void> discardValue(Task<T> task) {
    co_await task;
}

class SftpTest : public SshTest {
protected:
    std::shared_ptr<SftpClient> openSftp(const Sshd& sshd) {
        ssh_ = connect(sshd);
        return waitFor(SftpClient::open(ssh_));
    }

    // Fails the test unless the task ends with a status error; gives it.
    template <class T>
    std::optional<SftpStatusError> statusError(Task<T>&& task) {
        try {
            waitFor(task);
            ADD_FAILURE() << "no error";
        } catch (const SftpStatusError& e) {
            return e;
        } catch (const std::exception& e) {
            ADD_FAILURE() << "other error: " << e.what();
        }
        return std::nullopt;
    }

    // Bytes that differ from place to place, the same in every run.
    static QByteArray patternBytes(qsizetype size, quint32 seed = 1) {
        QByteArray bytes(size, Qt::Uninitialized);
        quint32 x = seed;
        for (qsizetype i = 0; i < size; ++i) {
            // The arithmetic wraps at 32 bits, and the top byte is taken because the low bits of
            // such a generator repeat after short periods. Seed 1 gives 1015568748 first, so the
            // first byte is 60.
            x = x * 1664525u + 1013904223u;
            bytes[i] = char(x >> 24);
        }
        return bytes;
    }

    static void writeBytes(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    static QByteArray readBytes(const QString& path) {
        QFile file(path);
        // A file that can't be opened reads the same as an empty one.
        if (!file.open(QIODevice::ReadOnly)) return {};
        return file.readAll();
    }

    std::shared_ptr<SshClient> ssh_;
};

}  // namespace ostrel::test
